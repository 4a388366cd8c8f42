/*
 * Tests XmlDocument and XmlNode. On failure, Parse returns false, fills a reason and a 1-based
 * line, column and optional character position, and leaves DocumentElement null. On success the
 * tree is walked through nodes that tolerate being null: Child and ChildAt see elements only,
 * NodeAt, NodeCount and FirstChild see every node kind, and Text gathers descendant text.
 * Documents are also built with CreateRoot, AppendChild and SetText and written with SerializeRaw.
 * The large tables check that Parse refuses text that is not well-formed XML, DOCTYPE included, at
 * the place of the fault, while still taking every well-formed form.
 */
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

// kStatus carries an XML declaration, CR LF line ends and indentation, so this checks that neither
// the prolog nor blank text between elements disturbs the walk.
TEST(XmlDocument, ParsesAndWalksChildrenByNameAndIndex) {
    XmlDocument doc;
    std::string reason;
    int line = -1, col = -1;
    // reason, line and col receive the fault's description and place when parsing fails; the
    // optional position argument is left out here.
    ASSERT_TRUE(doc.Parse(kStatus, reason, line, col)) << reason;
    XmlNode root = doc.DocumentElement();
    ASSERT_FALSE(root.IsNull());
    EXPECT_EQ(root.Name(), "INFO");
    EXPECT_EQ(root.ChildCount(), 3);  // whitespace between elements is no child element

    // Chains of Child calls need no null checks between steps, since a missing step yields a null
    // node that still answers every query.
    EXPECT_EQ(root.Child("ZR").Child("cnt").Text(), "17");
    EXPECT_EQ(root.Child("DOC").Child("cnt").Text(), "1234");
    EXPECT_EQ(root.Child("MODEL").Text(), "Касов апарат");

    // ChildAt counts elements only, so index 2 is MODEL even though blank text lies between the
    // elements.
    EXPECT_EQ(root.ChildAt(0).Name(), "ZR");
    EXPECT_EQ(root.ChildAt(2).Name(), "MODEL");
    // Indexes outside 0..ChildCount()-1, negative ones included, give a null node.
    EXPECT_TRUE(root.ChildAt(3).IsNull());
    EXPECT_TRUE(root.ChildAt(-1).IsNull());

    // Missing children are null, and so is everything below them.
    XmlNode missing = root.Child("cnt");  // only one level deep
    EXPECT_TRUE(missing.IsNull());
    EXPECT_TRUE(missing.Child("x").IsNull());
    // A null node reads as empty text with no children.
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
        // In the Cyrillic case the three letters take columns 1 to 3 and the faulty second '<' is
        // column 5; position 9 is 4 for the first line plus 5.
        EXPECT_FALSE(doc.Parse(c.text, reason, line, col, pos)) << c.name;
        EXPECT_FALSE(reason.empty()) << c.name;
        EXPECT_EQ(line, c.line) << c.name << ": " << reason;
        EXPECT_EQ(col, c.column) << c.name << ": " << reason;
        EXPECT_EQ(pos, c.position) << c.name << ": " << reason;
        // A failed parse leaves no partial tree behind.
        EXPECT_TRUE(doc.DocumentElement().IsNull()) << c.name;
    }
}

TEST(XmlDocument, AFailedParseReplacesAnEarlierDocument) {
    XmlDocument doc;
    std::string reason;
    int line, col;
    ASSERT_TRUE(doc.Parse("<A><B>1</B></A>", reason, line, col));
    // The second text is cut off, and the tree from the first parse must not survive the failure.
    EXPECT_FALSE(doc.Parse("<A><B>", reason, line, col));
    EXPECT_TRUE(doc.DocumentElement().IsNull());
}

// SerializeRaw writes no declaration and no whitespace between elements.
TEST(XmlDocument, BuildsAndSerialisesRawWithoutDeclaration) {
    XmlDocument doc;
    XmlNode rows = doc.CreateRoot("ROWS");
    rows.AppendChild("ROW0").SetText("a");
    // An element given empty text is written with start and end tags, while one given nothing is
    // written as an empty-element tag, as <X/> below shows.
    rows.AppendChild("ROW1").SetText("");
    EXPECT_EQ(doc.SerializeRaw(), "<ROWS><ROW0>a</ROW0><ROW1></ROW1></ROWS>");

    // CreateRoot starts over.
    doc.CreateRoot("X");
    EXPECT_EQ(doc.SerializeRaw(), "<X/>");
    doc.Clear();
    // After Clear there is no root at all, so the output is the empty string.
    EXPECT_EQ(doc.SerializeRaw(), "");
    EXPECT_TRUE(doc.DocumentElement().IsNull());
}

TEST(XmlDocument, TextRoundTripsThroughSerialisationAndParse) {
    // Markup characters, quotes, spaces at both ends, a tab and Cyrillic letters, all of which
    // must survive a write and a read unchanged.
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
    // A literal <tag> in the output would mean the text had become markup; it must appear escaped
    // instead.
    EXPECT_EQ(xml.find("<tag>"), std::string::npos) << "markup must be escaped: " << xml;

    XmlDocument back;
    std::string reason;
    int line, col;
    // A declaration is prepended to the serialised rows before reading them back, and each row's
    // text must equal its source byte for byte.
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
    // The length 11 is given so that the embedded NUL is part of the string instead of ending it.
    // Control bytes below 0x20 other than tab and line feed are dropped, leaving abcd, tab, e,
    // newline, f, and the earlier child inner is replaced.
    row.SetText(std::string("a\x01" "b\x00" "c\x1F" "d\te\nf", 11));
    EXPECT_EQ(row.ChildCount(), 0);
    EXPECT_EQ(row.Text(), "abcd\te\nf");

    const std::string xml = doc.SerializeRaw();
    for (char c : xml) {
        auto u = static_cast<unsigned char>(c);
        // Tab, line feed and carriage return are the only control bytes allowed in the output.
        EXPECT_FALSE(u < 0x20 && u != '\t' && u != '\n' && u != '\r') << "control byte " << int(u);
    }
    // No character references either: the dropped bytes must not be written in another form.
    EXPECT_EQ(xml.find("&#"), std::string::npos) << xml;
    XmlDocument back;
    std::string reason;
    int line, col;
    // The serialised result must itself parse.
    EXPECT_TRUE(back.Parse(xml, reason, line, col)) << reason;
}

// Text that a DOM refuses is refused here too, at the place of the fault:
// pugixml alone takes all of these.
TEST(XmlDocument, TextThatIsNotWellFormedIsRefused) {
    struct Case {
        const char* name;
        // The declaration cases accept it only as the very first thing, once, with a version, in
        // lower case, and with standalone only as yes or no; inside the element it is refused as
        // an instruction.
        std::string text;
        // Character references must end in ';', use a lower-case x, and stay out of NUL, the
        // control characters, the surrogates and values above 0x10FFFF.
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
    // Each case gets a fresh document; besides the reason and the place, the root must be null
    // after the refusal.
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
    // Each case gives the text that Text() must return for the root. References are decoded, both
    // CR LF and a lone CR become LF, comments add nothing, and ']]' or ']>' without the full ']]>'
    // is plain text.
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
        // ASSERT stops at the first refusal and prints its name and reason.
        ASSERT_TRUE(doc.Parse(c.text, reason, line, col)) << c.name << ": " << reason;
        EXPECT_EQ(doc.DocumentElement().Text(), c.rootText) << c.name;
    }
}

// R's content holds seven nodes: ROW0 to ROW3, a comment, an instruction and ROW4, of which only
// the five ROW elements count as children. The comment before R lies outside it and is counted
// nowhere here.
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
    // ROW0's first node is its text, which is not an element.
    EXPECT_FALSE(row0.FirstChild().IsElement());
    EXPECT_EQ(row0.FirstChild().Text(), "text");

    XmlNode row1 = r.Child("ROW1");
    EXPECT_TRUE(row1.FirstChild().IsElement());
    // ROW1 holds the element b and the text tail.
    EXPECT_EQ(row1.NodeCount(), 2);

    XmlNode row2 = r.Child("ROW2");
    EXPECT_FALSE(row2.HasChildNodes());
    EXPECT_TRUE(row2.FirstChild().IsNull());
    EXPECT_EQ(row2.Text(), "");

    // CDATA content reads back as text, its '<' included.
    EXPECT_EQ(r.Child("ROW3").Text(), "a<b");

    XmlNode comment = r.NodeAt(4);
    EXPECT_FALSE(comment.IsElement());
    EXPECT_FALSE(comment.HasChildNodes());
    // A comment has no name, and its text is its content without the delimiters.
    EXPECT_EQ(comment.Name(), "");
    EXPECT_EQ(comment.Text(), "c");
    XmlNode pi = r.NodeAt(5);
    EXPECT_FALSE(pi.IsElement());
    EXPECT_FALSE(pi.HasChildNodes());
    EXPECT_EQ(pi.Name(), "target");
    // An instruction's name is its target and its text is the data; the blanks after the target
    // are not kept.
    EXPECT_EQ(pi.Text(), "data");

    XmlNode row4 = r.NodeAt(6);
    EXPECT_EQ(row4.Name(), "ROW4");
    EXPECT_EQ(row4.NodeCount(), 2);
    // FirstChild sees the comment, but Text skips it and returns only abc.
    EXPECT_EQ(row4.FirstChild().Text(), "x");  // the comment comes first
    EXPECT_EQ(row4.Text(), "abc");
    EXPECT_TRUE(r.NodeAt(7).IsNull());
}

// An element's text is that of all its descendants, in document order;
// comments and instructions add nothing.
TEST(XmlDocument, ElementTextIsAllDescendantText) {
    // R's text is 1, then A's 2, 3 and 4, then the CDATA's 5, nothing from C, then 6, giving
    // 123456.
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

// A DOCTYPE is read as XML writes it, though nothing in it is used: pugixml
// alone skips all of these to the closing '>' and takes the document.
TEST(XmlDocument, DoctypeThatIsNotWellFormedIsRefused) {
    // Columns count characters from 1 along the line. In '<!DOCTYPER>', column 10 is the R glued
    // to the keyword. In '(a|b,c)', the subset starts at column 14, so '(' is at 26 and the ','
    // that mixes separators is at 30.
    struct Case {
        const char* name;
        std::string text;
        int line, column;
        const char* inReason;  // a part of the reason
    } cases[] = {
        // The name and the external id.
        {"character reference in the name", "<!DOCTYPE RO&#0;WS><ROWS/>", 1, 13, "'>'"},
        {"reference for the name", "<!DOCTYPE &ROWS><ROWS/>", 1, 11, "name"},
        {"no blank before the name", "<!DOCTYPER><R/>", 1, 10, "white space"},
        {"name starting with a digit", "<!DOCTYPE 1R><R/>", 1, 11, "name"},
        {"name holding a multiplication sign", "<!DOCTYPE R\xC3\x97><R/>", 1, 12, "'>'"},
        {"unknown external id", "<!DOCTYPE R OTHER \"r.dtd\"><R/>", 1, 13, "'>'"},
        {"SYSTEM without its literal", "<!DOCTYPE R SYSTEM><R/>", 1, 19, "white space"},
        {"SYSTEM glued to its literal", "<!DOCTYPE R SYSTEM\"r.dtd\"><R/>", 1, 19, "white space"},
        {"PUBLIC without a system literal", "<!DOCTYPE R PUBLIC \"-//A//B//EN\"><R/>", 1, 33, "white space"},
        {"public id holding '{'", "<!DOCTYPE R PUBLIC \"a{b\" \"r.dtd\"><R/>", 1, 22, "public identifier"},
        {"public id holding a tab", "<!DOCTYPE R PUBLIC \"a\tb\" \"r.dtd\"><R/>", 1, 22, "public identifier"},
        {"junk after the internal subset", "<!DOCTYPE R [] x><R/>", 1, 16, "'>'"},
        // The internal subset: what may stand between declarations.
        {"text in the internal subset", "<!DOCTYPE R [junk]><R/>", 1, 14, "internal subset"},
        {"unknown declaration", "<!DOCTYPE R [<!ELEMENTS R ANY>]><R/>", 1, 23, "white space"},
        {"conditional section", "<!DOCTYPE R [<![INCLUDE[<!ELEMENT R ANY>]]>]><R/>", 1, 14, "internal subset"},
        {"'--' in a comment", "<!DOCTYPE R [<!-- a -- b -->]><R/>", 1, 21, "--"},
        {"comment ending in '-'", "<!DOCTYPE R [<!-- a --->]><R/>", 1, 21, "--"},
        {"instruction named xml", "<!DOCTYPE R [<?xml version=\"1.0\"?>]><R/>", 1, 14, "'xml'"},
        {"instruction named XmL", "<!DOCTYPE R [<?XmL x?>]><R/>", 1, 14, "'XmL'"},
        {"instruction target glued to its data", "<!DOCTYPE R [<?pi\"x\"?>]><R/>", 1, 18, "white space"},
        {"parameter-entity reference without ';'", "<!DOCTYPE R [%p <!ELEMENT R ANY>]><R/>", 1, 16, "';'"},
        {"undeclared parameter entity in a standalone document",
         "<?xml version=\"1.0\" standalone=\"yes\"?>\n<!DOCTYPE R [%p;<!ENTITY % p \"\">]><R/>", 2, 14, "'p'"},
        // Element declarations.
        {"comment glued to an element name", "<!DOCTYPE ROWS [<!ELEMENT ROWS<!---->ANY>]><ROWS/>", 1, 31,
         "white space"},
        {"unknown content", "<!DOCTYPE R [<!ELEMENT R ALL>]><R/>", 1, 26, "content"},
        {"empty group", "<!DOCTYPE R [<!ELEMENT R ()>]><R/>", 1, 27, "name"},
        {"choice missing a name", "<!DOCTYPE R [<!ELEMENT R (a|)>]><R/>", 1, 29, "name"},
        {"group mixing '|' and ','", "<!DOCTYPE R [<!ELEMENT R (a|b,c)>]><R/>", 1, 30, "mixes"},
        {"nested group mixing '|' and ','", "<!DOCTYPE R [<!ELEMENT R (x,(a,b|c))>]><R/>", 1, 33, "mixes"},
        {"blank before a repeat", "<!DOCTYPE R [<!ELEMENT R (a) *>]><R/>", 1, 30, "'>'"},
        {"group left open", "<!DOCTYPE R [<!ELEMENT R ((a,b)>]><R/>", 1, 32, "')'"},
        {"mixed content with names but no '*'", "<!DOCTYPE R [<!ELEMENT R (#PCDATA|a)>]><R/>", 1, 37, "'*'"},
        {"#PCDATA in a nested group", "<!DOCTYPE R [<!ELEMENT R ((#PCDATA))>]><R/>", 1, 28, "name"},
        {"#PCDATA after a name", "<!DOCTYPE R [<!ELEMENT R (a|#PCDATA)*>]><R/>", 1, 29, "name"},
        {"parameter entity for the content", "<!DOCTYPE R [<!ELEMENT R %c;>]><R/>", 1, 26, "Parameter-entity"},
        // Attribute-list declarations.
        {"unknown attribute type", "<!DOCTYPE R [<!ATTLIST R a STRING #IMPLIED>]><R/>", 1, 28, "'STRING'"},
        {"attribute without a default", "<!DOCTYPE R [<!ATTLIST R a CDATA>]><R/>", 1, 33, "white space"},
        {"unknown default keyword", "<!DOCTYPE R [<!ATTLIST R a CDATA #DEFAULT>]><R/>", 1, 34, "literal"},
        {"#FIXED without a value", "<!DOCTYPE R [<!ATTLIST R a CDATA #FIXED>]><R/>", 1, 40, "white space"},
        {"definitions not apart", "<!DOCTYPE R [<!ATTLIST R a CDATA \"x\"b CDATA #IMPLIED>]><R/>", 1, 37,
         "white space"},
        {"enumeration of two tokens in one", "<!DOCTYPE R [<!ATTLIST R a (x|y z) #IMPLIED>]><R/>", 1, 33, "'|'"},
        {"NOTATION glued to its names", "<!DOCTYPE R [<!ATTLIST R a NOTATION(n) #IMPLIED>]><R/>", 1, 36, "white space"},
        {"notation name starting with a digit", "<!DOCTYPE R [<!ATTLIST R a NOTATION (1n) #IMPLIED>]><R/>", 1, 38,
         "name"},
        {"'<' in a default", "<!DOCTYPE R [<!ATTLIST R a CDATA \"x<y\">]><R/>", 1, 36, "'<'"},
        {"bad character reference in a default", "<!DOCTYPE R [<!ATTLIST R a CDATA \"&#0;\">]><R/>", 1, 35, "&#0;"},
        {"undeclared entity in a default", "<!DOCTYPE R [<!ATTLIST R a CDATA \"&u;\">]><R/>", 1, 35, "'u'"},
        // Nothing is expanded, so not even a declared entity.
        {"declared entity in a default", "<!DOCTYPE R [<!ENTITY e \"x\"><!ATTLIST R a CDATA '&e;'>]><R/>", 1, 50,
         "'e'"},
        // Entity and notation declarations.
        {"parameter-entity reference in an entity value", "<!DOCTYPE R [<!ENTITY e \"a%p;\">]><R/>", 1, 27,
         "Parameter-entity"},
        {"parameter-entity reference for an entity value", "<!DOCTYPE R [<!ENTITY e %v;>]><R/>", 1, 25,
         "Parameter-entity"},
        {"bad character reference in an entity value", "<!DOCTYPE R [<!ENTITY e \"&#xFFFE;\">]><R/>", 1, 26,
         "&#xFFFE;"},
        {"stray '&' in an entity value", "<!DOCTYPE R [<!ENTITY e \"a & b\">]><R/>", 1, 28, "&"},
        {"'&' and no name in an entity value", "<!DOCTYPE R [<!ENTITY e \"&1;\">]><R/>", 1, 26, "&"},
        {"entity without a value", "<!DOCTYPE R [<!ENTITY e>]><R/>", 1, 24, "white space"},
        {"'%' glued to a parameter entity's name", "<!DOCTYPE R [<!ENTITY %p \"x\">]><R/>", 1, 24, "white space"},
        {"NDATA on a parameter entity", "<!DOCTYPE R [<!ENTITY % p SYSTEM \"p\" NDATA n>]><R/>", 1, 38, "'>'"},
        {"NDATA after a value", "<!DOCTYPE R [<!ENTITY e \"x\" NDATA n>]><R/>", 1, 29, "'>'"},
        {"notation without an id", "<!DOCTYPE R [<!NOTATION n>]><R/>", 1, 26, "white space"},
        {"notation's public id glued to its literal", "<!DOCTYPE R [<!NOTATION n PUBLIC \"p\"\"s\">]><R/>", 1, 37,
         "'>'"},
        // Places count lines and characters, not bytes.
        {"fault on a later line",
         "<?xml version=\"1.0\"?>\r\n<!DOCTYPE Ред [\r\n  <!ELEMENT Ред (#PCDATA|)*>\r\n]>\r\n"
         "<Ред/>",
         3, 26, "name"},
    };
    for (const auto& c : cases) {
        XmlDocument doc;
        std::string reason;
        int line = 0, col = 0;
        EXPECT_FALSE(doc.Parse(c.text, reason, line, col)) << c.name;
        EXPECT_NE(reason.find(c.inReason), std::string::npos) << c.name << ": " << reason;
        EXPECT_EQ(line, c.line) << c.name << ": " << reason;
        EXPECT_EQ(col, c.column) << c.name << ": " << reason;
        EXPECT_TRUE(doc.DocumentElement().IsNull()) << c.name;
    }
}

// Every form XML allows in a DOCTYPE still loads, and the document is read
// as if the DOCTYPE were not there.
TEST(XmlDocument, WellFormedDoctypeStillParses) {
    // Each entry is one DOCTYPE form that XML allows, from bare names and external ids to subsets
    // holding every kind of declaration, along with comments, instructions and parameter-entity
    // references.
    const std::string subsets[] = {
        // No subset, external ids.
        "<!DOCTYPE R>",
        "<!DOCTYPE R >",
        "<!DOCTYPE R SYSTEM \"r.dtd\">",
        "<!DOCTYPE R SYSTEM 'a \"quoted\" ]>[ name'>",
        "<!DOCTYPE R PUBLIC \"-//A B//DTD R 1.0//EN\" 'http://x/r.dtd'>",
        "<!DOCTYPE R PUBLIC 'az AZ 09 -()+,./:=?;!*#@$_%\r\n' \"\">",
        "<!DOCTYPE R PUBLIC \"'\" \"s\">",
        // Names over the whole range XML gives them.
        "<!DOCTYPE :_a\xC2\xB7\xCC\x80\xE2\x80\xBF-.9>",
        "<!DOCTYPE \xD0\xA0\xD0\xB5\xD0\xB4>",
        "<!DOCTYPE \xC8\xA5\xE2\x81\x80\xCB\xAE>",  // U+0225 U+2040 U+02EE
        "<!DOCTYPE \xF0\x90\x80\x80\xE3\x80\x81>",  // U+10000 U+3001
        // Subsets, empty and with each kind of declaration.
        "<!DOCTYPE R[]>",
        "<!DOCTYPE R SYSTEM \"r.dtd\" [ ] >",
        "<!DOCTYPE R [\r\n  <!ELEMENT R EMPTY>\r\n  <!ELEMENT a ANY>\r\n]>",
        "<!DOCTYPE R [<!ELEMENT R (#PCDATA)><!ELEMENT a ( #PCDATA )*><!ELEMENT b ( #PCDATA | a | c )*>"
        "<!ELEMENT c (#PCDATA|a)* >]>",
        "<!DOCTYPE R [<!ELEMENT R (a)><!ELEMENT b (a?)+><!ELEMENT c ( (a|b)+ , c? , (d , e)* )*>"
        "<!ELEMENT d (a|(b|(c,(d))))><!ELEMENT e (\xD0\x96,\xD0\x96)>]>",
        "<!DOCTYPE R [<!ATTLIST R>"
        "<!ATTLIST R a CDATA #IMPLIED b ID #REQUIRED c IDREF #IMPLIED d IDREFS #IMPLIED\r\n"
        "  e ENTITY #IMPLIED f ENTITIES #IMPLIED g NMTOKEN '1' h NMTOKENS \"1 2\" >"
        "<!ATTLIST R i NOTATION ( n | m ) \"n\" j (1a|-b|.c|\xC2\xB7) '.c' k CDATA #FIXED \"v\" l CDATA ''>]>",
        "<!DOCTYPE R [<!ATTLIST R a CDATA \"&lt;&gt;&amp;&quot;&apos;&#65;&#x10FFFF; > % ]> '\">]>",
        "<!DOCTYPE R [<!ENTITY e \"<b>x</b> &other; &#60;&#x1F600; ' > ]\"><!ENTITY f '\"'>"
        "<!ENTITY g SYSTEM \"g.xml\"><!ENTITY h PUBLIC \"-//H//EN\" \"h.xml\">"
        "<!ENTITY u SYSTEM \"u.png\" NDATA png><!ENTITY v PUBLIC 'v' 'v.png'  NDATA  png >]>",
        "<!DOCTYPE R [<!ENTITY % p \"<!ELEMENT x ANY>\"><!ENTITY % q SYSTEM \"q.ent\">"
        "<!ENTITY % r PUBLIC \"r\" \"r.ent\">]>",
        "<!DOCTYPE R [<!NOTATION n SYSTEM \"n\"><!NOTATION m PUBLIC \"m\"><!NOTATION o PUBLIC \"o\" 'o'>"
        "<!NOTATION p PUBLIC \"p\" >]>",
        // Comments, instructions and parameter-entity references between
        // declarations.
        "<!DOCTYPE R [<!----><!-- a - b ]> --><?pi?><?pi data ]> ?><?xml-stylesheet x?><?xmlx?>]>",
        "<!DOCTYPE R [<!ENTITY % p \"\">%p; %p;\r\n%\xD0\xB6;<!ELEMENT R ANY>%p;]>",
        "<?xml version=\"1.0\" standalone=\"yes\"?><!DOCTYPE R [<!ENTITY % p \"\"> %p;]>",
        // Not standalone: what the parameter entity stands for may be
        // declared elsewhere.
        "<?xml version=\"1.0\" standalone=\"no\"?><!DOCTYPE R [%p;]>",
    };
    for (const auto& doctype : subsets) {
        XmlDocument doc;
        std::string reason;
        int line = 0, col = 0;
        // Every DOCTYPE is followed by CR LF and the same root, whose name and text must come out
        // as R and x whatever the DOCTYPE holds.
        ASSERT_TRUE(doc.Parse(doctype + "\r\n<R>x</R>", reason, line, col))
            << doctype << ": " << reason << " at " << line << ":" << col;
        EXPECT_EQ(doc.DocumentElement().Name(), "R") << doctype;
        EXPECT_EQ(doc.DocumentElement().Text(), "x") << doctype;
    }
}
