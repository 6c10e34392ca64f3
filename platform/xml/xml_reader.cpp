// The profile reader over tinyxml2: a tree handle is the document's root
// element; the document itself is reached back from any of its elements.
#include "xml/xml.h"

#include <tinyxml2.h>

#include <new>

namespace {

// Parses a text into a heap-allocated tinyxml2 document and passes out its elements as opaque
// pointers, converted by plain casts with no wrapper object. Handles and attribute texts all point
// into that one document, so they must not be used once ezxml_free has deleted it.
tinyxml2::XMLElement* element(ezxml_t node) { return reinterpret_cast<tinyxml2::XMLElement*>(node); }
ezxml_t handle(const tinyxml2::XMLElement* e) {
  return reinterpret_cast<ezxml_t>(const_cast<tinyxml2::XMLElement*>(e));
}

} // namespace

ezxml_t ezxml_parse_str(const char* text, size_t length) {
  if (text == nullptr || length == 0) {
    return nullptr;
  }
  auto* doc = new (std::nothrow) tinyxml2::XMLDocument(true, tinyxml2::COLLAPSE_WHITESPACE);
  if (doc == nullptr) {
    return nullptr;
  }
  // A text holding nothing but a comment can parse without error and still have no root, hence the
  // second test.
  if (doc->Parse(text, length) != tinyxml2::XML_SUCCESS || doc->RootElement() == nullptr) {
    delete doc;
    return nullptr;
  }
  return handle(doc->RootElement());
}

ezxml_t ezxml_child(ezxml_t node, const char* name) {
  if (node == nullptr || name == nullptr) {
    return nullptr;
  }
  return handle(element(node)->FirstChildElement(name));
}

ezxml_t ezxml_next(ezxml_t node) {
  if (node == nullptr) {
    return nullptr;
  }
  // A NULL from tinyxml2 passes through the cast as NULL, which ends a caller's loop.
  return handle(element(node)->NextSiblingElement(element(node)->Name()));
}

const char* ezxml_attr(ezxml_t node, const char* name) {
  if (node == nullptr || name == nullptr) {
    return nullptr;
  }
  return element(node)->Attribute(name);
}

void ezxml_free(ezxml_t root) {
  if (root != nullptr) {
    delete element(root)->GetDocument();
  }
}
