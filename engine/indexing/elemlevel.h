// elemlevel: ElementLevel, one level of an XML element path and the add
// context through which the document adding step hands back the node id of
// the document it added. The IDX parser keeps one level as its add context;
// the XML indexer keeps a stack of them.
//
// Ownership: a level owns its value buffer; elemlevelInit creates it and
// elemlevelFree releases it (NULL-safe, idempotent). A level belongs to one
// thread at a time.
#pragma once

#include <cstdint>

struct StringBuffer;

constexpr int32_t ELEMLEVEL_NAME_SIZE = 1024;      // bytes of the name, terminator included
constexpr int32_t ELEMLEVEL_VALUE_CAPACITY = 1024; // first capacity of the value buffer

constexpr int ELEMLEVEL_OK = 0;
constexpr int ELEMLEVEL_ERR_MEMORY = -1;  // the value buffer could not be made; the level is cleared

struct ElementLevel {
  char name[ELEMLEVEL_NAME_SIZE]; // element name, NUL-terminated, at most 1,023 bytes kept
  int32_t nodeId;                 // -1 until a document is added with this level as context
  int32_t fieldId;                // field id of the element's path
  int32_t fieldNode;              // node index of the element's own field node
  int32_t parentFieldNode;        // the current field node when the element started
  int32_t storeNode;              // XML structure store node of the element
  int32_t parentStoreNode;        // its parent's structure store node
  StringBuffer *value;            // the element's text collected so far (owned)
};

// Clears the level (node id -1, empty name) and gives it an empty value
// buffer: ELEMLEVEL_OK or ELEMLEVEL_ERR_MEMORY.
int elemlevelInit(ElementLevel *level);
// Copies the name (cut to 1,023 bytes), sets the node id, clears the other
// numbers and empties the value buffer; the buffer is kept.
void elemlevelSet(ElementLevel *level, const char *name, int32_t nodeId);
// Frees the value buffer; the level is left cleared. NULL-safe.
void elemlevelFree(ElementLevel *level);
