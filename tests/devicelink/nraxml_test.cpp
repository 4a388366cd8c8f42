// The header-lines XML: built through the DOM, read back into ten lines, and
// the texts of its failures.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "devicelink/NRAXml.h"

namespace {

// The declaration the builder writes at the start of every document; the load table also puts it
// first, with CR LF after it, to show such a declaration is accepted.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>";
// Every failure message of LoadAdvLines starts with this, and the inner stage's text follows the
// CR LF.
const std::string kLoadFail = "[LoadAdvLines] Fail: \r\n";
// The whole message expected in three cases: the document element is not "ROWS" in exactly that
// letter case, "ROWS" is nested inside another element, or "ROWS" has no child nodes at all
// ("<ROWS/>" and "<ROWS></ROWS>" alike).
const std::string kNoRows = kLoadFail + "[ParseAdvLines]Xml document doesn't contain an \"ROWS\" tag.";

TNRA_Lines Lines(std::vector<std::string> v) {
    TNRA_Lines l;
    // Copies up to l.size() strings in order and drops any extra ones. Positions v does not reach
    // keep what a default TNRA_Lines holds, so Lines({}) equals a default-constructed value.
    for (std::size_t i = 0; i < v.size() && i < l.size(); ++i) l[i] = v[i];
    return l;
}

// The message of the ENRAException that loading xml raises ("" if none).
std::string LoadFailure(const std::string& xml, TNRA_Lines& lines) {
    // Only ENRAException is caught here, so any other exception escapes and fails the test. A
    // caught failure may leave the lines partly changed, and some tests check that.
    try {
        TNRA_Xml::LoadAdvLines(xml, lines);
    } catch (const ENRAException& e) {
        return e.what();
    }
    return {};
}

TEST(NRAXml, BuildsTheDeclarationAndTenRowsInOrder) {
    // Starting from "stale" shows the builder replaces its output rather than appending to it.
    std::string xml = "stale";
    TNRA_Xml::BuildAdvLinesXml(Lines({"Фирма", "", "a<b"}), xml);
    // An empty line comes out as an open and close tag pair, not a self-closing tag. A "<" inside
    // a line is written as "&lt;", and Cyrillic text goes out unescaped.
    EXPECT_EQ(xml, kDecl +
                       "<ROWS><ROW0>Фирма</ROW0><ROW1></ROW1><ROW2>a&lt;b</ROW2><ROW3></ROW3><ROW4></ROW4>"
                       "<ROW5></ROW5><ROW6></ROW6><ROW7></ROW7><ROW8></ROW8><ROW9></ROW9></ROWS>");
    // The declaration is one a DOM takes as the document's XML declaration
    // (first, version and encoding well formed), so the device can read the
    // document: ten row elements under "ROWS" and nothing else.
    platform::XmlDocument doc;
    std::string reason;
    int line = 0, column = 0;
    // On failure Parse also fills in line and column; only the reason is printed here.
    ASSERT_TRUE(doc.Parse(xml, reason, line, column)) << reason;
    EXPECT_EQ(doc.DocumentElement().Name(), "ROWS");
    EXPECT_EQ(doc.DocumentElement().NodeCount(), 10);
}

TEST(NRAXml, BuildAndLoadAgree) {
    // Each case is built, then loaded into lines that all differ from it, and must come back
    // equal. The markup case covers text that looks like tags, comments, a CDATA end and an entity
    // reference.
    const std::vector<std::pair<const char*, TNRA_Lines>> cases = {
        {"TenEmpty", Lines({})},
        {"Markup", Lines({"<", ">", "&", "\"", "'", "a<b>&\"c\"", "</ROW6><ROW7>x", "]]>", "<!-- c -->", "&amp;"})},
        {"Cyrillic", Lines({"ФИРМА \"ЕТ\" ООД", "гр. София, ул. Витоша 1", "ЕИК 123456789", "", "", "", "", "",
                            "БЛАГОДАРИМ ВИ!", "№ 5 €"})},
        {"Tabs", Lines({"a\tb"})},
    };
    for (const auto& [name, lines] : cases) {
        std::string xml;
        TNRA_Xml::BuildAdvLinesXml(lines, xml);
        // Starting every line as "x" proves that an empty row in the document empties its line
        // instead of leaving it alone.
        TNRA_Lines back = Lines({"x", "x", "x", "x", "x", "x", "x", "x", "x", "x"});
        EXPECT_EQ(LoadFailure(xml, back), "") << name;
        EXPECT_EQ(back, lines) << name;
    }
}

TEST(NRAXml, CharactersXmlCannotHoldAreLeftOut) {
    std::string xml;
    TNRA_Xml::BuildAdvLinesXml(Lines({std::string("a\x01" "b\x1F" "c") + '\0' + "d", "\x0B"}), xml);
    // Every byte of the whole document is checked, so neither the declaration nor the markup may
    // use line breaks or any other byte below 0x20.
    for (char c : xml) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20) << int(c);
    TNRA_Lines back;
    ASSERT_EQ(LoadFailure(xml, back), "");
    EXPECT_EQ(back[0], "abcd");
    EXPECT_EQ(back[1], "");
}

struct LoadCase {
    const char* name;
    std::string xml;
    TNRA_Lines expected;  // from lines that all start as "old"
};

TEST(NRAXml, LoadTable) {
    // Every case starts from these lines, so an expected value built with `with` shows exactly
    // which lines a load touched.
    const TNRA_Lines old = Lines({"old", "old", "old", "old", "old", "old", "old", "old", "old", "old"});
    auto with = [&](std::vector<std::pair<int, std::string>> set) {
        TNRA_Lines l = old;
        for (const auto& [i, s] : set) l[static_cast<std::size_t>(i)] = s;
        return l;
    };
    // Row names match in any letter case, but only ROW0 to ROW9 as direct children of ROWS count.
    // Text and other nodes between rows are passed over, and a later duplicate overwrites an
    // earlier one. A line takes the value of its row's first child node, whatever its kind, or ""
    // when the row has no children.
    const std::vector<LoadCase> cases = {
        {"NamesInAnyCase", "<ROWS><row3>a</row3><Row5>b</Row5></ROWS>", with({{3, "a"}, {5, "b"}})},
        {"OtherNamesPassedOver", "<ROWS><ROW10>a</ROW10><ROWX>b</ROWX>text<ROW1>c</ROW1></ROWS>", with({{1, "c"}})},
        {"NestedRowsNotSeen", "<ROWS><G><ROW2>a</ROW2></G></ROWS>", old},
        {"LaterDuplicateWins", "<ROWS><ROW4>a</ROW4><ROW4>b</ROW4></ROWS>", with({{4, "b"}})},
        {"EmptyElementEmptiesItsLine", "<ROWS><ROW0/><ROW1></ROW1></ROWS>", with({{0, ""}, {1, ""}})},
        {"TextBeforeAnElementIsTheValue", "<ROWS><ROW6>x<b/>y</ROW6></ROWS>", with({{6, "x"}})},
        {"DeclarationOfAnyEncoding", kDecl + "\r\n<ROWS><ROW9>z</ROW9></ROWS>\r\n", with({{9, "z"}})},
        // Every kind of node counts: a comment is a child of "ROWS", and a
        // row's first child may be a comment or an instruction, whose value
        // is then the line.
        {"OnlyACommentLoadsNothing", "<ROWS><!--c--></ROWS>", old},
        {"CommentFirstIsTheValue", "<ROWS><ROW3><!--x-->abc</ROW3></ROWS>", with({{3, "x"}})},
        {"InstructionFirstIsTheValue", "<ROWS><ROW2><?p data?>abc</ROW2></ROWS>", with({{2, "data"}})},
        {"CDataFirstIsTheValue", "<ROWS><ROW1><![CDATA[a<b]]>c</ROW1></ROWS>", with({{1, "a<b"}})},
        {"InstructionNamedLikeARowHasNoText", "<ROWS><?ROW5 data?></ROWS>", with({{5, ""}})},
        {"CommentsAroundTheRows", "<!--a--><ROWS><!--b--><ROW0>x</ROW0><!--c--></ROWS><!--d-->", with({{0, "x"}})},
    };
    for (const LoadCase& c : cases) {
        TNRA_Lines lines = old;
        EXPECT_EQ(LoadFailure(c.xml, lines), "") << c.name;
        EXPECT_EQ(lines, c.expected) << c.name;
    }
}

// "ROWS" itself must match in letter case, unlike the row names, and it must be the document
// element.
TEST(NRAXml, DocumentWithoutRowsFails) {
    for (const std::string xml : {"<rows><ROW0>a</ROW0></rows>", "<Rows><ROW0>a</ROW0></Rows>", "<ROWS/>",
                                  "<ROWS></ROWS>", "<X><ROWS><ROW0>a</ROW0></ROWS></X>"}) {
        TNRA_Lines lines;
        EXPECT_EQ(LoadFailure(xml, lines), kNoRows) << xml;
    }
}

TEST(NRAXml, RowHoldingAnElementFailsTheWholeLoad) {
    TNRA_Lines lines = Lines({"keep", "keep"});
    const std::string msg = LoadFailure("<ROWS><ROW0>a</ROW0><ROW1><b>x</b></ROW1></ROWS>", lines);
    // rfind(p, 0) == 0 tests that the message starts with p. The next check makes sure some reason
    // follows the "[ParseAdvLines]" tag.
    EXPECT_EQ(msg.rfind(kLoadFail + "[ParseAdvLines]", 0), 0u) << msg;
    EXPECT_GT(msg.size(), (kLoadFail + "[ParseAdvLines]").size());
    // Rows are applied in document order with no rollback, so ROW0 is already stored when ROW1's
    // element child makes the load throw.
    EXPECT_EQ(lines[0], "a");  // set before the failure
    EXPECT_EQ(lines[1], "keep");
}

TEST(NRAXml, TextThatDoesNotParseNamesWhereItFailed) {
    // Parse failures end in "[Line:n Linepos:n Filepos:n]", all counted from 1, so even an empty
    // document reports 1, 1, 1.
    const std::regex tail(R"( \[Line:(\d+) Linepos:(\d+) Filepos:(\d+)\]$)");
    struct Case {
        const char* name;
        std::string xml;
        int line, linePos, filePos;
    };
    const Case cases[] = {
        {"Empty", "", 1, 1, 1},
        {"Truncated", "<ROWS><ROW0>a", 1, 13, 13},
        {"SecondLine", "<ROWS>\n<ROW0>a</ROW1></ROWS>", 2, 10, 17},
        // Text a DOM refuses, though pugixml alone would take it; an unknown
        // entity would otherwise reach a line and be written back.
        {"JunkBefore", "x<ROWS><ROW0>a</ROW0></ROWS>", 1, 1, 1},
        {"JunkAfter", kDecl + "\r\n<ROWS><ROW0>a</ROW0></ROWS>\r\nx", 3, 1, 77},
        {"TwoElements", "<ROWS><ROW0>a</ROW0></ROWS><ROWS/>", 1, 28, 28},
        {"UndefinedEntity", "<ROWS><ROW0>&foo;</ROW0></ROWS>", 1, 13, 13},
        {"BareAmpersand", "<ROWS><ROW0>Ф & Ко</ROW0></ROWS>", 1, 15, 15},
        {"DuplicateAttribute", "<ROWS><ROW0 a=\"1\" a=\"1\">x</ROW0></ROWS>", 1, 19, 19},
    };
    for (const Case& c : cases) {
        TNRA_Lines lines = Lines({"keep"});
        const std::string msg = LoadFailure(c.xml, lines);
        EXPECT_EQ(msg.rfind(kLoadFail + "[loadXML]:", 0), 0u) << c.name << ": " << msg;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(msg, m, tail)) << c.name << ": " << msg;
        EXPECT_EQ(std::stoi(m[1]), c.line) << c.name << ": " << msg;
        EXPECT_EQ(std::stoi(m[2]), c.linePos) << c.name << ": " << msg;
        EXPECT_EQ(std::stoi(m[3]), c.filePos) << c.name << ": " << msg;
        // The reason stands between the prefix and the position.
        EXPECT_GT(m.position(0), static_cast<long>((kLoadFail + "[loadXML]:").size())) << c.name;
        // A document that fails to parse never reaches its rows, so no line changes.
        EXPECT_EQ(lines, Lines({"keep"})) << c.name;
    }
}

TEST(NRAXml, FailuresAreAbortsWithTheUserText) {
    TNRA_Lines lines;
    try {
        TNRA_Xml::LoadAdvLines("<ROWS/>", lines);
        FAIL() << "loaded";
    } catch (const EAbort& e) {
        // The thrown object is an EAbort that is also an ENRAException. Its text is the whole
        // failure message with no further wrapping.
        EXPECT_NE(dynamic_cast<const ENRAException*>(&e), nullptr);
        EXPECT_EQ(std::string(e.what()), kNoRows);
    }
}

TEST(NRAXml, GetNodeTextOfAbsentOrEmptyNodeIsEmpty) {
    // A default XmlNode stands for an absent node and gives "" rather than throwing.
    EXPECT_EQ(TNRA_Xml::GetNodeText(platform::XmlNode()), "");
    platform::XmlDocument doc;
    std::string reason;
    int l = 0, c = 0;
    ASSERT_TRUE(doc.Parse("<A><B/><C>t</C></A>", reason, l, c));
    EXPECT_EQ(TNRA_Xml::GetNodeText(doc.DocumentElement().Child("B")), "");
    EXPECT_EQ(TNRA_Xml::GetNodeText(doc.DocumentElement().Child("C")), "t");
    // The document element A has the element B as its first child, so asking for A's text throws,
    // just as a row holding an element does during a load.
    EXPECT_THROW(TNRA_Xml::GetNodeText(doc.DocumentElement()), std::exception);
}

}  // namespace
