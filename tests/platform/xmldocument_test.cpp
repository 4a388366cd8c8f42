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

TEST(XmlDocument, ExternalAndCustomEntitiesAreNeverResolved) {
    const std::string text =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE R [\n"
        "  <!ENTITY xxe SYSTEM \"file:///etc/passwd\">\n"
        "  <!ENTITY word \"expanded\">\n"
        "]>\n"
        "<R><A>&xxe;</A><B>&word;</B><C>&lt;&amp;</C></R>";
    XmlDocument doc;
    std::string reason;
    int line, col;
    ASSERT_TRUE(doc.Parse(text, reason, line, col)) << reason;
    XmlNode r = doc.DocumentElement();
    ASSERT_EQ(r.Name(), "R");
    EXPECT_EQ(r.Child("A").Text().find("root:"), std::string::npos);
    EXPECT_EQ(r.Child("B").Text().find("expanded"), std::string::npos);
    EXPECT_EQ(r.Child("C").Text(), "<&");  // the predefined ones still work
}

TEST(XmlDocument, NodeWalkSeesEveryKindOfChild) {
    XmlDocument doc;
    std::string reason;
    int line, col;
    ASSERT_TRUE(doc.Parse("<R><ROW0>text</ROW0><ROW1><b>x</b>tail</ROW1><ROW2/>"
                          "<ROW3><![CDATA[a<b]]></ROW3></R>",
                          reason, line, col))
        << reason;
    XmlNode r = doc.DocumentElement();
    EXPECT_EQ(r.NodeCount(), 4);
    XmlNode row0 = r.NodeAt(0);
    ASSERT_TRUE(row0.HasChildNodes());
    EXPECT_FALSE(row0.FirstChild().IsElement());
    EXPECT_EQ(row0.FirstChild().Text(), "text");

    XmlNode row1 = r.Child("ROW1");
    EXPECT_TRUE(row1.FirstChild().IsElement());
    EXPECT_EQ(row1.Text(), "tail");  // its own text, not the nested element's
    EXPECT_EQ(row1.NodeCount(), 2);

    XmlNode row2 = r.Child("ROW2");
    EXPECT_FALSE(row2.HasChildNodes());
    EXPECT_TRUE(row2.FirstChild().IsNull());
    EXPECT_EQ(row2.Text(), "");

    EXPECT_EQ(r.Child("ROW3").Text(), "a<b");
    EXPECT_TRUE(r.NodeAt(4).IsNull());
}
