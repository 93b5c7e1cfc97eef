/*
 * Feeds short XML strings to a pull reader and to the functions that resolve entity references,
 * and checks events, values and limits. The helper kinds() drives a reader until it reports the
 * end or an error, and reads_whole() reduces that run to a yes or no. Reader cases see attribute
 * values raw; references are resolved separately, against a table of entities and a budget that
 * successive calls draw down. The last case checks that nesting stops at a fixed depth.
 */
#include "core/import/svg/xml.hpp"

#include <gtest/gtest.h>

namespace {

using svg::XmlEventKind;

// The kinds of events up to the end or the first error.
std::vector<XmlEventKind> kinds(std::string_view text) {
  svg::XmlReader reader(text);
  std::vector<XmlEventKind> seen;
  while (true) {
    const svg::XmlEvent event = reader.next();
    // Stored before the check, so the closing finished or error event is in the list too. The list
    // is therefore never empty, which back() in reads_whole() relies on.
    seen.push_back(event.kind);
    if (event.kind == XmlEventKind::finished || event.kind == XmlEventKind::error) return seen;
  }
}

bool reads_whole(std::string_view text) { return kinds(text).back() == XmlEventKind::finished; }

TEST(SvgXmlTest, WellFormednessTheReaderNeeds) {
  struct Case {
    const char* name;
    std::string_view text;
    bool whole;
  };
  // Some accepted inputs show how lenient the reader is: double dashes inside a comment pass, and
  // so does text without a root element. In the doctype row the quoted '>' and the ']' inside the
  // comment must not end the doctype early.
  const std::vector<Case> cases = {
      {"nested and closed", "<a><b/><c x='1'>t</c></a>", true},
      {"mismatched end tag", "<a><b></a></b>", false},
      {"end tag with nothing open", "</a>", false},
      {"element left open", "<a><b></b>", false},
      {"comment with double dashes", "<a><!-- a -- b --></a>", true},
      {"comment never closed", "<a><!-- a </a>", false},
      {"byte order mark", "\xEF\xBB\xBF<?xml version='1.0'?><a/>", true},
      {"declaration and instruction", "<?xml version=\"1.0\"?><?x y?><a/>", true},
      {"doctype with subset", "<!DOCTYPE svg [<!ENTITY a '>'> <!-- ] -->]><a/>", true},
      {"doctype never closed", "<!DOCTYPE svg [", false},
      {"cdata", "<a><![CDATA[<b>]]></a>", true},
      {"attribute without value", "<a x></a>", false},
      {"attribute without quotes", "<a x=1></a>", false},
      {"attribute quote never closed", "<a x='1></a>", false},
      {"spaces around equals", "<a x = \"1\" ></a >", true},
      {"empty name", "<>", false},
      {"unknown markup", "<!ELEMENT a><a/>", false},
      {"text only", "hello", true},
  };
  for (const Case& c : cases) EXPECT_EQ(reads_whole(c.text), c.whole) << c.name;
}

TEST(SvgXmlTest, AttributesComeAsWrittenInOrder) {
  svg::XmlReader reader("<rect x='1' x=\"2\" fill='a&amp;b'/>");
  const svg::XmlEvent event = reader.next();
  // A self-closing tag is one event of its own kind, with no end event after it, so the next call
  // already reports finished.
  ASSERT_EQ(event.kind, XmlEventKind::empty);
  EXPECT_EQ(event.name, "rect");
  ASSERT_EQ(reader.attributes().size(), 3u);
  EXPECT_EQ(reader.attributes()[1].value, "2");
  EXPECT_EQ(reader.attributes()[2].value, "a&amp;b");  // resolved by normalise_attribute
  EXPECT_EQ(reader.next().kind, XmlEventKind::finished);

  // A repeated name keeps the later value.
  svg::Attributes map;
  map.set("x", "1");
  map.set("y", "3");
  map.set("x", "2");
  ASSERT_NE(map.find("x"), nullptr);
  EXPECT_EQ(*map.find("x"), "2");
}

TEST(SvgXmlTest, References) {
  // The replacement of lt2 is itself a reference. It must come out as the four characters "&lt;",
  // which shows that replacement text is not scanned again.
  const svg::Entities entities{{"w", "wide"}, {"lt2", "&lt;"}};
  struct Case {
    const char* name;
    std::string_view raw;
    std::optional<std::string> attribute;  // normalised as an attribute value
    std::optional<std::string> text;       // as character data
  };
  // In the line-ends row CR LF counts as one break: the attribute gets one space for it and the
  // text one "\n". The tab turns into a space only in the attribute.
  const std::vector<Case> cases = {
      {"predefined", "&lt;&gt;&amp;&quot;&apos;", "<>&\"'", "<>&\"'"},
      {"character references", "&#65;&#x42;&#x1F600;", "AB\U0001F600", "AB\U0001F600"},
      {"a character reference is not normalised", "a&#10;b", "a\nb", "a\nb"},
      {"declared entity, literally", "&w;&lt2;", "wide&lt;", "wide&lt;"},
      {"line ends", "a\r\nb\rc\td\ne", "a b c d e", "a\nb\nc\td\ne"},
      {"undeclared entity", "&nbsp;", std::nullopt, std::nullopt},
      {"ampersand without semicolon", "a & b", std::nullopt, std::nullopt},
      {"ampersand at the end", "a&", std::nullopt, std::nullopt},
      {"empty reference", "&;", std::nullopt, std::nullopt},
      {"null character", "&#0;", std::nullopt, std::nullopt},
      {"surrogate", "&#xD800;", std::nullopt, std::nullopt},
      {"past Unicode", "&#x110000;", std::nullopt, std::nullopt},
      {"huge number", "&#99999999999999999999;", std::nullopt, std::nullopt},
      {"bad digit", "&#12a;", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // A new budget per row keeps one row's expansions from using up the next one's; the two calls
    // below share it.
    svg::ExpansionBudget budget(1000);
    EXPECT_EQ(svg::normalise_attribute(c.raw, entities, budget), c.attribute) << c.name;
    std::string text;
    const bool read = svg::expand_text(c.raw, entities, budget, &text);
    // The text counts only when the call succeeded, so a failure compares as nullopt whatever was
    // written before it.
    EXPECT_EQ(read ? std::optional(text) : std::nullopt, c.text) << c.name;
  }
}

TEST(SvgXmlTest, ExpansionIsCapped) {
  const svg::Entities entities{{"big", std::string(100, 'x')}};
  svg::ExpansionBudget budget(250);
  // Two expansions of 100 fit in 250; a third would need 300 and fails. With 50 at most left, the
  // attribute call fails on the same budget. A null output is allowed and still spends.
  EXPECT_TRUE(svg::expand_text("&big;&big;", entities, budget, nullptr));
  EXPECT_FALSE(svg::expand_text("&big;", entities, budget, nullptr));
  EXPECT_FALSE(svg::normalise_attribute("&big;", entities, budget));

  // 16 times the input, at most 64 MiB.
  svg::ExpansionBudget small = svg::ExpansionBudget::for_input(10);
  // 10 × 16 = 160 may be spent to the last unit, and one more is refused.
  EXPECT_TRUE(small.spend(160));
  EXPECT_FALSE(small.spend(1));
  // 1 GiB × 16 would be 16 GiB, so here the 64 MiB ceiling decides.
  svg::ExpansionBudget large = svg::ExpansionBudget::for_input(std::size_t{1} << 30);
  EXPECT_TRUE(large.spend(std::size_t{64} << 20));
  EXPECT_FALSE(large.spend(1));
}

TEST(SvgXmlTest, EntityDeclarations) {
  svg::Entities entities;
  // Parameter entities, external ones and the unterminated last one are left out. The second
  // declaration of a replaces the first, and the reference inside b stays unresolved.
  svg::read_entity_declarations(
      " svg [ <!ENTITY a \"one\"> <!ENTITY\tb 'two &c;'> <!ENTITY % p 'param'>"
      " <!ENTITY ext SYSTEM 'file.txt'> <!ENTITY a 'again'> <!ENTITY open 'never closed ]",
      entities);
  EXPECT_EQ(entities, (svg::Entities{{"a", "again"}, {"b", "two &c;"}}));
}

TEST(SvgXmlTest, NestingIsBoundedWithoutRecursion) {
  std::string deep;
  for (std::size_t i = 0; i < svg::max_depth; ++i) deep += "<g>";
  for (std::size_t i = 0; i < svg::max_depth; ++i) deep += "</g>";
  EXPECT_TRUE(reads_whole(deep));
  // One more level around the deepest accepted document goes over the limit.
  EXPECT_FALSE(reads_whole("<g>" + deep + "</g>"));

  std::string million;
  for (int i = 0; i < 1'000'000; ++i) million += "<g>";
  const std::vector<XmlEventKind> seen = kinds(million);
  EXPECT_EQ(seen.back(), XmlEventKind::error);
  // One start event for each allowed level, then the error: reading stops at the first element too
  // deep, not at the end of the input.
  EXPECT_EQ(seen.size(), svg::max_depth + 1);
}

}  // namespace
