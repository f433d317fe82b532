# Drives python3-zeep against the action server's SOAP service without a
# network: "wsdl FILE" loads the service description and prints each
# operation with its input parts; "request FILE OUT NAME=VALUE..." writes the
# HTTP headers and the envelope zeep would post for QUERY; "reply FILE REPLY"
# lets zeep read our reply to QUERY and prints each part's name and value.
import sys

import zeep
from zeep.transports import Transport


class Reply:
    def __init__(self, content):
        self.content = content
        self.status_code = 200
        self.headers = {"Content-Type": "text/xml"}
        self.encoding = "utf-8"


def load(path):
    return zeep.Client(path, settings=zeep.Settings(strict=False), transport=Transport())


def main():
    mode, path = sys.argv[1], sys.argv[2]
    client = load(path)
    binding = client.service._binding
    if mode == "wsdl":
        for name, operation in sorted(binding._operations.items()):
            parts = [p for p in operation.input.body.type.elements] if operation.input.body is not None else []
            print(name, operation.soapaction, " ".join(n for n, _ in parts))
        for service in client.wsdl.services.values():
            for port in service.ports.values():
                print("address", port.binding_options["address"])
        return
    if mode == "request":
        args = dict(a.split("=", 1) for a in sys.argv[4:])
        if "maxresults" in args:
            args["maxresults"] = int(args["maxresults"])
        envelope = client.create_message(client.service, "QUERY", **args)
        from lxml import etree
        body = etree.tostring(envelope, xml_declaration=True, encoding="utf-8")
        operation = binding._operations["QUERY"]
        with open(sys.argv[3], "wb") as out:
            out.write(b'SOAPAction: "' + operation.soapaction.encode() + b'"\n')
            out.write(body)
        return
    if mode == "reply":
        with open(sys.argv[3], "rb") as f:
            content = f.read()
        operation = binding._operations["QUERY"]
        result = binding.process_reply(client, operation, Reply(content))
        for key in ("text", "maxresults"):
            print("%s=%r" % (key, result[key] if not isinstance(result, str) else result))
        return
    raise SystemExit("unknown mode " + mode)


main()
