// The XML reader's contract as the boot profile relies on it: the text's
// length bounds the parse, children by name, the next element of the same
// name past others, attributes (entities decoded) or NULL, and refusals.
#include "xml/xml.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Xml, ElementsByNameAndTheirAttributes) {
  const std::string text = "<root><a n=\"1\"/><b n=\"x\"/><a n=\"2\"><c v=\"&lt;&amp;&#x41;\"/></a><a/></root>trailing";
  // the length ends the text before "trailing": the parse must not need a NUL
  ezxml_t root = ezxml_parse_str(text.data(), text.size() - 8);
  ASSERT_NE(root, nullptr);
  ezxml_t a = ezxml_child(root, "a");
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(ezxml_attr(a, "n"), "1");
  ezxml_t a2 = ezxml_next(a);
  ASSERT_NE(a2, nullptr) << "past the element of another name";
  EXPECT_STREQ(ezxml_attr(a2, "n"), "2");
  EXPECT_STREQ(ezxml_attr(ezxml_child(a2, "c"), "v"), "<&A");
  ezxml_t a3 = ezxml_next(a2);
  ASSERT_NE(a3, nullptr);
  EXPECT_EQ(ezxml_attr(a3, "n"), nullptr);
  EXPECT_EQ(ezxml_next(a3), nullptr);
  EXPECT_EQ(ezxml_child(root, "missing"), nullptr);
  EXPECT_EQ(ezxml_child(a, "c"), nullptr);
  EXPECT_EQ(ezxml_child(nullptr, "a"), nullptr);
  EXPECT_EQ(ezxml_attr(nullptr, "n"), nullptr);
  EXPECT_EQ(ezxml_next(nullptr), nullptr);
  ezxml_free(root);
  ezxml_free(nullptr);
}

TEST(Xml, TextsThatAreNoTreeAreRefused) {
  for (const std::string text : {"", "no markup", "<a><b></a>", "<a", "<?xml version=\"1.0\"?>", "<a x=1/>"}) {
    EXPECT_EQ(ezxml_parse_str(text.data(), text.size()), nullptr) << text;
  }
  EXPECT_EQ(ezxml_parse_str(nullptr, 5), nullptr);
}

} // namespace
