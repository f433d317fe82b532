# Drives SOAP::Lite without a network: "request NS OUT NAME=VALUE..." writes
# the envelope SOAP::Lite would post for QUERY (the SOAPAction header first);
# "reply FILE" reads our reply to QUERY and prints text= and maxresults=.
use strict;
use warnings;
use SOAP::Lite;

binmode(STDOUT, ":encoding(UTF-8)");

my $mode = shift @ARGV;
if ($mode eq 'request') {
    my ($ns, $out, @pairs) = @ARGV;
    my @params = map { my ($n, $v) = split /=/, $_, 2; SOAP::Data->name($n => $v)->type('string') } @pairs;
    my $serializer = SOAP::Serializer->new;
    $serializer->uri($ns);
    my $xml = $serializer->envelope(method => SOAP::Data->name('QUERY')->uri($ns), @params);
    open(my $fh, '>:raw', $out) or die $!;
    print $fh "SOAPAction: \"$ns#QUERY\"\n";
    print $fh $xml;
    close $fh;
} elsif ($mode eq 'reply') {
    my ($file) = @ARGV;
    open(my $fh, '<:raw', $file) or die $!;
    local $/;
    my $xml = <$fh>;
    close $fh;
    my $som = SOAP::Deserializer->new->deserialize($xml);
    die "fault\n" if $som->fault;
    for my $name (qw(text maxresults)) {
        my $value = $som->valueof("//QUERYResponse/$name");
        print "$name=", (defined $value ? $value : '<undef>'), "\n";
    }
    my $code = $som->valueof('//QUERYResponse/vorn_return_codes/errorcode');
    print "errorcode=", (defined $code ? $code : '<undef>'), "\n";
} else {
    die "unknown mode $mode\n";
}
