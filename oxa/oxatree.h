// oxatree: the response data tree. Handlers add values at slash-separated
// paths; the tree keeps them as a flat list of OxaTreeNode in the order added
// and writes them as nested XML elements (consecutive nodes sharing a path form
// one element) or as section-style text lines. A repeat suffix "#{n" at the end
// of a name or path segment keeps equal names apart and is never written.
// XML output is converted to the tree's output encoding (charset.h); a failed
// conversion falls back to the unconverted text.
//
// Values are XML-escaped when added (unless OXA_TREE_ESCAPED). The tree owns
// every node, name, value, path and attribute. A tree belongs to one response
// and one thread; it has no lock. Results: 0 or a negative OXA_TREE_ code.
#pragma once

#include <cstdint>

#include "oxa/oxatypes.h"

struct StringBuffer;

// Flags of the add operations (may be combined).
constexpr int OXA_TREE_REPLACE = 0x10;       // set the value of an existing node of that path and name
constexpr int OXA_TREE_APPEND = 0x20;        // append to the value of an existing node
constexpr int OXA_TREE_FRONT = 0x200;        // add in front of all other nodes
constexpr int OXA_TREE_TAKE_VALUE = 0x400;   // the value is malloc'd by the caller and taken over
constexpr int OXA_TREE_ESCAPED = 0x800;      // the value is already escaped
constexpr int OXA_TREE_LOWER_NAME = 0x40;    // lower-case the name
constexpr int OXA_TREE_LOWER_PATH = 0x80;    // lower-case the path
constexpr int OXA_TREE_QUOTES = 0x2000;      // escape quotes too (oxaTreeSetInList only)

// Results.
constexpr int OXA_TREE_OK = 0;
constexpr int OXA_TREE_NO_NODE = -1;         // no node could be allocated
constexpr int OXA_TREE_MISSING = -2;         // no list holder, value or name (or no tree/buffer)
constexpr int OXA_TREE_BAD_ARGUMENT = -3;    // oxaTreeSetInList: bad arguments
constexpr int OXA_TREE_NO_MEMORY = -4;       // oxaTreeAddDouble: no memory

// The name of a node that stands for the element at the end of its path.
#define OXA_TREE_SELF_NAME "<>"

// New empty tree in *ppTree (must hold NULL): both encoding ids -1, an empty
// conversion context. 0; -1 when memory is exhausted or *ppTree is not NULL.
int oxaTreeCreate(OxaTree **ppTree);

// Frees the nodes, the encoding name, the conversion context and the tree;
// clears the holder. Accepts NULL.
void oxaTreeDestroy(OxaTree **ppTree);

// Frees a node list with every node's attributes, owned name and value and
// its path; clears the holder. Accepts NULL.
void oxaTreeFreeNodes(OxaTreeNode **ppFirst);

// Stores both encoding ids, the output encoding's IANA name and a copy of the
// context (nothing is changed for a NULL tree or context). 0, -3 for a NULL
// tree or context, -4 when memory is exhausted.
int oxaTreeSetEncoding(OxaTree *tree, int32_t sourceId, int32_t outputId,
                       const ConversionContext *context);

// Adds a node to the list in *ppList (cursor: the append cursor or NULL).
// The path loses its trailing '/' (only slashes: no path); a path without a
// name gets the name "<>". With OXA_TREE_TAKE_VALUE the value is freed by the
// tree in every case, also on failure. The node goes to *ppNode when given.
// 0; -2 when ppList or the value is NULL or there is no name; -1 when memory
// is exhausted (the list is then as it was).
int oxaTreeAdd(OxaTreeNode **ppList, OxaTreeNode **ppCursor, int flags, const char *path,
               const char *name, const char *value, OxaTreeNode **ppNode);

// oxaTreeAdd for an attribute or header list, honouring OXA_TREE_QUOTES; -3
// for bad arguments.
int oxaTreeSetInList(OxaTreeNode **ppList, OxaTreeNode **ppCursor, int flags, const char *path,
                     const char *name, const char *value, OxaTreeNode **ppNode);

// oxaTreeAdd on the tree's list and cursor (-2 for a NULL tree).
int oxaTreeAddString(OxaTree *tree, int flags, const char *path, const char *name,
                     const char *value, OxaTreeNode **ppNode);

// Adds "true" (nonzero) or "false"; OXA_TREE_TAKE_VALUE is ignored.
int oxaTreeAddBool(OxaTree *tree, int flags, const char *path, const char *name, int value,
                   OxaTreeNode **ppNode);

// Adds "%ld" / "%d"; OXA_TREE_TAKE_VALUE is ignored.
int oxaTreeAddLong(OxaTree *tree, int flags, const char *path, const char *name, long value,
                   OxaTreeNode **ppNode);
int oxaTreeAddInt(OxaTree *tree, int flags, const char *path, const char *name, int32_t value,
                  OxaTreeNode **ppNode);

// Adds the number in fixed-point form with the given decimals (at most 10; a
// negative count counts as 0). -4 when memory is exhausted.
int oxaTreeAddDouble(OxaTree *tree, int flags, const char *path, const char *name, double value,
                     int32_t decimals, OxaTreeNode **ppNode);

// Walks from first and returns the first node whose name equals the name
// (with suffixFlag, each node's name up to its "#{") and, when a path is
// given, whose path is that path or lies below it ("a/b" is below "a", but
// "a#{10" is not below "a#{1"). When the walk reaches the end of the list the
// last node goes to *ppLastSeen (when given); with wrap the walk goes on at
// wrapStart and stops, without a match, when it comes back to first. NULL
// when nothing matches.
OxaTreeNode *oxaTreeFind(OxaTreeNode *wrapStart, OxaTreeNode *first, OxaTreeNode **ppLastSeen,
                         const char *path, const char *name, int wrap, int suffixFlag);

// Appends the XML form of the tree to the buffer (converted to the output
// encoding). 0; -2 for a missing tree or buffer; -4 when memory is exhausted
// (nothing appended).
int oxaTreeToXml(OxaTree *tree, StringBuffer *buffer);

// Sorts the list by path (nodes without a path first; relinks it) and
// appends the text form: "[Default]" for the nodes without a path, "[path]"
// sections, "name=value" lines. Not converted. 0; -2 for missing arguments;
// -4 when memory is exhausted (the list then stays as it was).
int oxaTreeToText(OxaTreeNode **ppFirst, StringBuffer *buffer);

// Appends length bytes of text converted from the tree's source to its
// output encoding: 1 when it appended (converted, or as it is when the ids
// are equal); 0 when the caller must append the text unconverted (no
// conversion set, or the conversion failed or gave nothing).
int oxaTreeConvertText(StringBuffer *buffer, const OxaTree *tree, const char *text, int32_t length);
