// The XML reader of the provisioning profile: a text parsed into a tree of
// elements, walked by element name, attributes read by name.
//
// Pure computations on the caller's text and on the tree: any task, never
// blocks. Not for interrupt level (parsing allocates). Nodes stay valid
// until the tree they belong to is freed; texts given back belong to the
// tree. No entity or document type is fetched or expanded beyond the five
// predefined entities and character references.
#pragma once

#include <cstddef>

struct ezxml;
using ezxml_t = ezxml*;

// Parses the first length bytes of text (it need not end in a NUL) into a
// tree; gives its root element, or NULL when the text is not well-formed XML
// or holds no element (or memory is short).
ezxml_t ezxml_parse_str(const char* text, size_t length);
// The first child element of node named name, or NULL (also for a NULL node
// or name).
ezxml_t ezxml_child(ezxml_t node, const char* name);
// The next element after node with node's own name under the same parent,
// or NULL.
ezxml_t ezxml_next(ezxml_t node);
// The value of node's attribute name, or NULL when it has none.
const char* ezxml_attr(ezxml_t node, const char* name);
// Frees the whole tree of a root that ezxml_parse_str gave; NULL does
// nothing.
void ezxml_free(ezxml_t root);
