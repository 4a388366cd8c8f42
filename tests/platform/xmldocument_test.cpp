#include <gtest/gtest.h>

#include <string>

#include "platform/XmlDocument.h"

using platform::XmlDocument;
using platform::XmlNode;

namespace {

// A device-style status answer.
const char* kStatus =
    "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n"
    "<INFO>\r\n"
    "  <ZR><cnt>17</cnt><date>2024-01-31</date></ZR>\r\n"
    "  <DOC><cnt>1234</cnt></DOC>\r\n"
    "  <MODEL>Касов апарат</MODEL>\r\n"
    "</INFO>\r\n";

}  // namespace

TEST(XmlDocument, ParsesAndWalksChildrenByNameAndIndex) {
    XmlDocument doc;
    std::string reason;
    int line = -1, col = -1;
    ASSERT_TRUE(doc.Parse(kStatus, reason, line, col)) << reason;
    XmlNode root = doc.DocumentElement();
    ASSERT_FALSE(root.IsNull());
    EXPECT_EQ(root.Name(), "INFO");
    EXPECT_EQ(root.ChildCount(), 3);  // whitespace between elements is no child element

    EXPECT_EQ(root.Child("ZR").Child("cnt").Text(), "17");
    EXPECT_EQ(root.Child("DOC").Child("cnt").Text(), "1234");
    EXPECT_EQ(root.Child("MODEL").Text(), "Касов апарат");

    EXPECT_EQ(root.ChildAt(0).Name(), "ZR");
    EXPECT_EQ(root.ChildAt(2).Name(), "MODEL");
    EXPECT_TRUE(root.ChildAt(3).IsNull());
    EXPECT_TRUE(root.ChildAt(-1).IsNull());

    // Missing children are null, and so is everything below them.
    XmlNode missing = root.Child("cnt");  // only one level deep
    EXPECT_TRUE(missing.IsNull());
    EXPECT_TRUE(missing.Child("x").IsNull());
    EXPECT_EQ(missing.Text(), "");
    EXPECT_EQ(missing.ChildCount(), 0);
    EXPECT_TRUE(root.Child("zr").IsNull());  // names are case-sensitive
}

TEST(XmlDocument, ParseFailuresGiveReasonLineAndColumn) {
    struct Case {
        const char* name;
        std::string text;
        int line, column, position;
    } cases[] = {
        {"empty text", "", 1, 1, 1},
        {"mismatched end tag", "<A>\n  <B>x</C>\n</A>", 2, 9, 13},  // at the wrong name
        {"truncated", "<ROWS><ROW0>a</ROW0>", 1, 20, 20},
        // Cyrillic counts as one character per letter, not per byte.
        {"after Cyrillic text", "<A>\nЖЖЖ<</A>", 2, 5, 9},
    };
    for (const auto& c : cases) {
        XmlDocument doc;
        std::string reason;
        int line = 0, col = 0, pos = 0;
        EXPECT_FALSE(doc.Parse(c.text, reason, line, col, pos)) << c.name;
        EXPECT_FALSE(reason.empty()) << c.name;
        EXPECT_EQ(line, c.line) << c.name << ": " << reason;
        EXPECT_EQ(col, c.column) << c.name << ": " << reason;
        EXPECT_EQ(pos, c.position) << c.name << ": " << reason;
        EXPECT_TRUE(doc.DocumentElement().IsNull()) << c.name;
    }
}

TEST(XmlDocument, AFailedParseReplacesAnEarlierDocument) {
    XmlDocument doc;
    std::string reason;
    int line, col;
    ASSERT_TRUE(doc.Parse("<A><B>1</B></A>", reason, line, col));
    EXPECT_FALSE(doc.Parse("<A><B>", reason, line, col));
    EXPECT_TRUE(doc.DocumentElement().IsNull());
}

TEST(XmlDocument, BuildsAndSerialisesRawWithoutDeclaration) {
    XmlDocument doc;
    XmlNode rows = doc.CreateRoot("ROWS");
    rows.AppendChild("ROW0").SetText("a");
    rows.AppendChild("ROW1").SetText("");
    EXPECT_EQ(doc.SerializeRaw(), "<ROWS><ROW0>a</ROW0><ROW1></ROW1></ROWS>");

    // CreateRoot starts over.
    doc.CreateRoot("X");
    EXPECT_EQ(doc.SerializeRaw(), "<X/>");
    doc.Clear();
    EXPECT_EQ(doc.SerializeRaw(), "");
    EXPECT_TRUE(doc.DocumentElement().IsNull());
}

TEST(XmlDocument, TextRoundTripsThroughSerialisationAndParse) {
    const std::string texts[] = {
        "Хляб, бял",
        "<tag> & \"quoted\" 'apos'",
        "  leading and trailing  ",
        "tab\there",
        "№ 1 ЁёЇї €",
    };
    XmlDocument doc;
    XmlNode root = doc.CreateRoot("ROWS");
    for (int i = 0; i < 5; ++i) root.AppendChild("ROW" + std::to_string(i)).SetText(texts[i]);
    const std::string xml = doc.SerializeRaw();
    EXPECT_EQ(xml.find("<tag>"), std::string::npos) << "markup must be escaped: " << xml;

    XmlDocument back;
    std::string reason;
    int line, col;
    ASSERT_TRUE(back.Parse("<?xml version=\"1.0\" encoding=\"windows-1251\"?>" + xml, reason, line, col))
        << reason;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(back.DocumentElement().Child("ROW" + std::to_string(i)).Text(), texts[i]) << i;
}

TEST(XmlDocument, SetTextReplacesContentAndDropsForbiddenCharacters) {
    XmlDocument doc;
    XmlNode root = doc.CreateRoot("R");
    XmlNode row = root.AppendChild("ROW0");
    row.AppendChild("inner").SetText("x");
    row.SetText(std::string("a\x01" "b\x00" "c\x1F" "d\te\nf", 11));
    EXPECT_EQ(row.ChildCount(), 0);
    EXPECT_EQ(row.Text(), "abcd\te\nf");

    const std::string xml = doc.SerializeRaw();
    for (char c : xml) {
        auto u = static_cast<unsigned char>(c);
        EXPECT_FALSE(u < 0x20 && u != '\t' && u != '\n' && u != '\r') << "control byte " << int(u);
    }
    EXPECT_EQ(xml.find("&#"), std::string::npos) << xml;
    XmlDocument back;
    std::string reason;
    int line, col;
    EXPECT_TRUE(back.Parse(xml, reason, line, col)) << reason;
}

// Text that a DOM refuses is refused here too, at the place of the fault:
// pugixml alone takes all of these.
TEST(XmlDocument, TextThatIsNotWellFormedIsRefused) {
    struct Case {
        const char* name;
        std::string text;
        int line, column;
        const char* inReason;  // a part of the reason
    } cases[] = {
        {"junk before the element", "abc<R/>", 1, 1, "outside"},
        {"junk after the element", "<R>1</R>\r\nabc", 2, 1, "outside"},
        {"CDATA after the element", "<R/><![CDATA[x]]>", 1, 14, "outside"},
        {"two elements", "<R>1</R><S/>", 1, 9, "one top level"},
        {"undefined entity", "<R>a&foo;</R>", 1, 5, "'foo'"},
        {"undefined entity in an attribute", "<R a=\"&foo;\"/>", 1, 7, "'foo'"},
        {"bare ampersand", "<R>a & b</R>", 1, 6, "&"},
        {"ampersand at the end of the text", "<R>a&</R>", 1, 5, "&"},
        {"empty reference", "<R>&;</R>", 1, 4, "&"},
        {"reference without semicolon", "<R>&amp</R>", 1, 4, "&"},
        {"character reference without semicolon", "<R>&#65</R>", 1, 4, "&#65"},
        {"character reference to NUL", "<R>&#0;</R>", 1, 4, "&#0;"},
        {"character reference to a control", "<R>&#x1;</R>", 1, 4, "&#x1;"},
        {"character reference to a surrogate", "<R>&#xD800;</R>", 1, 4, "&#xD800;"},
        {"character reference beyond Unicode", "<R>&#x110000;</R>", 1, 4, "&#x110000;"},
        {"character reference with a capital X", "<R>&#X41;</R>", 1, 4, "&#X"},
        {"duplicate attribute", "<R a=\"1\" b=\"2\" a=\"3\"/>", 1, 16, "'a'"},
        {"'<' in an attribute value", "<R a=\"x<y\"/>", 1, 8, "<"},
        {"']]>' in text", "<R>a]]>b</R>", 1, 5, "]]>"},
        {"'--' in a comment", "<R><!-- a -- b --></R>", 1, 11, "--"},
        {"comment ending in '-'", "<R><!-- a ---></R>", 1, 11, "--"},
        {"control character", "<R>a\x01b</R>", 1, 5, "character"},
        {"NUL after the element", std::string("<R/>\0x", 6), 1, 5, "character"},
        {"blank before the declaration", " <?xml version=\"1.0\"?><R/>", 1, 2, "declaration"},
        {"declaration after a comment", "<!--c--><?xml version=\"1.0\"?><R/>", 1, 9, "declaration"},
        {"declaration after the element", "<R/><?xml version=\"1.0\"?>", 1, 5, "declaration"},
        {"two declarations", "<?xml version=\"1.0\"?><?xml version=\"1.0\"?><R/>", 1, 22, "declaration"},
        {"declaration without version", "<?xml?><R/>", 1, 1, "declaration"},
        {"declaration with a bad standalone", "<?xml version=\"1.0\" standalone=\"maybe\"?><R/>", 1, 1,
         "declaration"},
        {"declaration in capitals", "<?XML version=\"1.0\"?><R/>", 1, 1, "declaration"},
        {"declaration inside the element", "<R><?xml version=\"1.0\"?></R>", 1, 9, "instruction"},
        {"DOCTYPE after the element", "<R/><!DOCTYPE R>", 1, 5, "type"},
        // No DTD is processed, so an entity one declares is undefined here:
        // never expanded, never read from a file, never passed on as text.
        {"entity a DOCTYPE declares",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE R [\n  <!ENTITY word \"expanded\">\n]>\n<R>&word;</R>", 5, 4,
         "'word'"},
        {"external entity", "<!DOCTYPE R [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]><R>&xxe;</R>", 1, 60,
         "'xxe'"},
    };
    for (const auto& c : cases) {
        XmlDocument doc;
        std::string reason;
        int line = 0, col = 0;
        EXPECT_FALSE(doc.Parse(c.text, reason, line, col)) << c.name;
        EXPECT_NE(reason.find(c.inReason), std::string::npos) << c.name << ": " << reason;
        EXPECT_FALSE(reason.empty()) << c.name;
        EXPECT_EQ(line, c.line) << c.name << ": " << reason;
        EXPECT_EQ(col, c.column) << c.name << ": " << reason;
        EXPECT_TRUE(doc.DocumentElement().IsNull()) << c.name;
    }
}

// The checks refuse nothing a DOM takes: well-formed text parses as it
// always did.
TEST(XmlDocument, WellFormedTextStillParses) {
    struct Case {
        const char* name;
        std::string text;
        std::string rootText;
    } cases[] = {
        {"predefined entities and character references",
         "<R>&lt;&gt;&amp;&quot;&apos;&#65;&#x42;&#x6a;&#1046;&#x1F600;</R>", "<>&\"'ABjЖ😀"},
        {"references in attributes", "<R a=\"&lt;&amp;&#65;\" b='x\"y' c=\"\"/>", ""},
        {"declaration with encoding and standalone",
         "<?xml version=\"1.0\" encoding=\"windows-1251\" standalone=\"yes\"?><R>x</R>", "x"},
        {"declaration with blanks", "<?xml version = '1.0' ?>\r\n<R>x</R>", "x"},
        {"byte-order mark before the declaration", "\xEF\xBB\xBF<?xml version=\"1.0\"?><R>x</R>", "x"},
        {"comments, instructions and blanks around the element",
         "<?xml version=\"1.0\"?>\r\n<!-- c -->\r\n<?pi data?>\r\n<R>x</R>\r\n<!---->\r\n<?xml-stylesheet x?>\r\n",
         "x"},
        {"DOCTYPE before the element", "<!DOCTYPE R>\n<R>x</R>", "x"},
        {"brackets in text", "<R>a]]b]>c]</R>", "a]]b]>c]"},
        {"'>' in an attribute value", "<R a=\">\">x</R>", "x"},
        {"line ends in text", "<R>a\r\nb\rc</R>", "a\nb\nc"},
        {"comment with single dashes", "<R>a<!-- - a-b - -->b</R>", "ab"},
        {"Cyrillic names and text", "<Ред>Фирма</Ред>", "Фирма"},
    };
    for (const auto& c : cases) {
        XmlDocument doc;
        std::string reason;
        int line = 0, col = 0;
        ASSERT_TRUE(doc.Parse(c.text, reason, line, col)) << c.name << ": " << reason;
        EXPECT_EQ(doc.DocumentElement().Text(), c.rootText) << c.name;
    }
}

TEST(XmlDocument, NodeWalkSeesEveryKindOfChild) {
    XmlDocument doc;
    std::string reason;
    int line, col;
    ASSERT_TRUE(doc.Parse("<!--before--><R><ROW0>text</ROW0><ROW1><b>x</b>tail</ROW1><ROW2/>"
                          "<ROW3><![CDATA[a<b]]></ROW3><!--c--><?target  data?><ROW4><!--x-->abc</ROW4></R>",
                          reason, line, col))
        << reason;
    XmlNode r = doc.DocumentElement();
    ASSERT_EQ(r.Name(), "R");
    EXPECT_EQ(r.NodeCount(), 7);
    EXPECT_EQ(r.ChildCount(), 5);  // elements only
    XmlNode row0 = r.NodeAt(0);
    ASSERT_TRUE(row0.HasChildNodes());
    EXPECT_FALSE(row0.FirstChild().IsElement());
    EXPECT_EQ(row0.FirstChild().Text(), "text");

    XmlNode row1 = r.Child("ROW1");
    EXPECT_TRUE(row1.FirstChild().IsElement());
    EXPECT_EQ(row1.NodeCount(), 2);

    XmlNode row2 = r.Child("ROW2");
    EXPECT_FALSE(row2.HasChildNodes());
    EXPECT_TRUE(row2.FirstChild().IsNull());
    EXPECT_EQ(row2.Text(), "");

    EXPECT_EQ(r.Child("ROW3").Text(), "a<b");

    XmlNode comment = r.NodeAt(4);
    EXPECT_FALSE(comment.IsElement());
    EXPECT_FALSE(comment.HasChildNodes());
    EXPECT_EQ(comment.Name(), "");
    EXPECT_EQ(comment.Text(), "c");
    XmlNode pi = r.NodeAt(5);
    EXPECT_FALSE(pi.IsElement());
    EXPECT_FALSE(pi.HasChildNodes());
    EXPECT_EQ(pi.Name(), "target");
    EXPECT_EQ(pi.Text(), "data");

    XmlNode row4 = r.NodeAt(6);
    EXPECT_EQ(row4.Name(), "ROW4");
    EXPECT_EQ(row4.NodeCount(), 2);
    EXPECT_EQ(row4.FirstChild().Text(), "x");  // the comment comes first
    EXPECT_EQ(row4.Text(), "abc");
    EXPECT_TRUE(r.NodeAt(7).IsNull());
}

// An element's text is that of all its descendants, in document order;
// comments and instructions add nothing.
TEST(XmlDocument, ElementTextIsAllDescendantText) {
    XmlDocument doc;
    std::string reason;
    int line, col;
    ASSERT_TRUE(doc.Parse("<R>1<A>2<B>3</B><!--no--><?no no?>4</A><![CDATA[5]]><C/>6</R>", reason, line, col))
        << reason;
    XmlNode r = doc.DocumentElement();
    EXPECT_EQ(r.Text(), "123456");
    EXPECT_EQ(r.Child("A").Text(), "234");
    EXPECT_EQ(r.Child("A").Child("B").Text(), "3");
    EXPECT_EQ(r.Child("C").Text(), "");
}
