// configxml: the XML form of a ConfigFile, written for objects opened with
// CONFIG_OPEN_XML when they are saved, and read when such a file is opened.
//
// Written form: an XML declaration, the root element "vorn:configuration"
// (which declares the "vorn" prefix), then per section "<vorn:section>" with
// its comments ("vorn:comment"), "vorn:sectionname" and per key
// "<vorn:key>" with its comments, "vorn:keyname" and "vorn:keyvalue" (left
// out for a key without value); the trailing comments follow the sections.
// Texts are escaped; a text that XML cannot carry as it stands (bytes that
// are not UTF-8, control bytes other than tab and LF) is written in Base64
// with the attribute encoding='base64', so any byte survives and the
// document is always well-formed.
//
// Reading parses with expat, so a damaged document is refused whole (result
// -1, a line naming the place and the reason in the global log) and the
// object is left as it was. The written form reads back as the same
// sections, keys, values and comments. Any other layout reads as the simple
// one: a top-level element with child elements is a section named by its
// tag, each element inside it a key whose value is its text trimmed at both
// ends; a top-level element without children is a key of a section
// "Default". Several top-level elements are allowed.
//
// Strings handed out are malloc'd (free to release). An object has no lock:
// reading fills it, so nobody else may use it meanwhile.
#pragma once

#include "service/config.h"

struct StringBuffer;

// The namespace the "vorn" prefix of the written form stands for.
#define CONFIG_XML_NAMESPACE "http://schemas.tamrix.net/config/"

// The whole object in the XML form; sets the object's text size to its
// length. NULL when the object has no sections (or for no object, or when
// memory runs out).
char *configToXml(ConfigFile *cfg);

// Reads the XML text into the object (which should be empty, as configLoad
// makes it): names and values are copies, the upper-cased names made as the
// text form makes them. 0; -1 for no object or text, a document expat
// refuses, no element at all, or a name or value holding CR or LF (the
// object is then unchanged); -2 when memory runs out (unchanged as well).
int configParseXml(ConfigFile *cfg, const char *text);

// Writer pieces: "<vorn:" + name + ">", "</vorn:" + name + ">", the escaped
// text, and open tag, text, close tag and LF. 0; -1 for a missing buffer or
// an empty name; -2 when the buffer could not grow.
int configXmlOpenTag(StringBuffer *buffer, const char *name);
int configXmlCloseTag(StringBuffer *buffer, const char *name);
int configXmlText(StringBuffer *buffer, const char *text);
int configXmlElement(StringBuffer *buffer, const char *name, const char *text);
