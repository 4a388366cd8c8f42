// The text records of the device files: escapes, parsers, writers and the
// number notations, which must read and write the same in every locale.

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "devicelink/FDCommUnit.h"
#include "support/CommaLocale.h"

namespace {

// ---- escapes ----

struct EscapeCase {
    const char* name;
    std::string plain;
    std::string escaped;
};

// Each pair is checked both ways. Comma, ampersand, less, greater, CR and LF become ^x2c;, ^amp;,
// ^lt;, ^gt;, ^xd; and ^xa;, while caret, semicolon and the bytes of multibyte UTF-8 pass
// unchanged.
const std::vector<EscapeCase> kEscapeCases = {
    {"CommaAndAmpersand", "a,b&d", "a^x2c;b^amp;d"},
    {"LessAndGreater", "<b>", "^lt;b^gt;"},
    {"CrLf", "x\r\ny", "x^xd;^xa;y"},
    {"CaretAndSemicolonStay", "a^b;c", "a^b;c"},
    {"CyrillicStays", "Хляб, бял", "Хляб^x2c; бял"},
    {"Empty", "", ""},
};

TEST(RecordEscape, EscapeTextReplacesTheSixCharacters) {
    for (const EscapeCase& c : kEscapeCases) {
        // Escaping and unescaping each case shows the two functions undo each other on text that
        // holds no escape name of its own.
        EXPECT_EQ(TFDComm::EscapeText(c.plain), c.escaped) << c.name;
        EXPECT_EQ(TFDComm::UnescapeText(c.escaped), c.plain) << c.name;
    }
}

TEST(RecordEscape, UnescapeTextTable) {
    // Names match in any letter case. An unknown name, a name with a leading zero such as "x0a", a
    // missing semicolon or a caret at the very end leaves the text exactly as it is.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"^amp;", "&"},
        {"^AMP;", "&"},
        {"^Xa;^XD;^X2C;^Lt;^gT;", "\n\r,<>"},
        {"^foo;", "^foo;"},
        {"^;", "^;"},
        {"a^b", "a^b"},
        {"x^y,z;w", "x^y,z;w"},
        {"^x0a;", "^x0a;"},
        // An unknown name: the "^" passes and a later "^" may still escape.
        {"^^amp;", "^&"},
        {"^", "^"},
        {"end^amp", "end^amp"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(TFDComm::UnescapeText(in), out) << in;
}

TEST(RecordEscape, TextHoldingAnEscapeNameIsWrittenUnchangedAndReadsBackAsTheCharacter) {
    // Caret and semicolon are never escaped, so plain text that already spells an escape name goes
    // out unchanged and comes back as the character that name stands for.
    EXPECT_EQ(TFDComm::EscapeText("^lt;"), "^lt;");
    EXPECT_EQ(TFDComm::UnescapeText(TFDComm::EscapeText("^lt;")), "<");
}

// ---- flag maps ----

TEST(RecordFlags, MapsKeepTheirBitsAndPaymentBitsTradePlaces) {
    // Cashier flags keep their low four bits and item flags their low nine, in both directions.
    // Payment flags swap bits 0 and 1, keep bit 2 and drop every higher bit. For example, 0xFD has
    // bits 0 and 2 set and bit 1 clear, so it maps to 0x02 | 0x04 = 0x06.
    EXPECT_EQ(TFDComm::CashierFlagsFromText(0xFF), 0x0F);
    EXPECT_EQ(TFDComm::CashierFlagsToText(0x1A), 0x0A);
    EXPECT_EQ(TFDComm::ItemFlagsFromText(0xFFFF), 0x1FF);
    EXPECT_EQ(TFDComm::ItemFlagsToText(0x0221), 0x021);
    const std::vector<std::pair<int, int>> pay = {{0x01, 0x02}, {0x02, 0x01}, {0x04, 0x04}, {0x07, 0x07},
                                                  {0x03, 0x03}, {0x08, 0x00}, {0xF9, 0x02}, {0xFD, 0x06}};
    for (const auto& [record, text] : pay) {
        EXPECT_EQ(TFDComm::PayFlagsToText(record), text) << record;
        // Swapping two bits twice restores them, so one table serves both directions.
        EXPECT_EQ(TFDComm::PayFlagsFromText(record), text) << record;  // the swap is its own reverse
    }
}

// ---- parsers ----

TEST(RecordDefaults, PaymentNamesByNumber) {
    // Numbers 1 to 11 each have a name. Numbers 0 and 12 give an empty string rather than a
    // failure.
    EXPECT_STREQ(FD_DefaultPaymentName(1), "ЛЕВА");
    EXPECT_STREQ(FD_DefaultPaymentName(4), "ВЪНШНИ ТАЛОНИ");
    EXPECT_STREQ(FD_DefaultPaymentName(8), "КРЕДИТНИ/ДЕБИТНИ КАР");
    EXPECT_STREQ(FD_DefaultPaymentName(11), "РЕЗЕРВ.");
    EXPECT_STREQ(FD_DefaultPaymentName(0), "");
    EXPECT_STREQ(FD_DefaultPaymentName(12), "");
}

// One parse: the text, whether it succeeds, the LastError it leaves, and a
// check of the record.
template <class R>
struct ParseCase {
    const char* name;
    std::int32_t no;
    std::string text;
    bool ok;
    std::string error;  // LastError after a failure
    // May be null. Then only the result and LastError of that case are checked.
    std::function<void(const R&)> check;
};

// Each case gets a fresh link whose LastError is "before", so a success must leave it untouched
// and a failure must replace it entirely. The record comes from dirty, so any field a check
// expects at its default proves the parser reset it rather than kept the old value.
template <class R>
void RunParseCases(const std::vector<ParseCase<R>>& cases, bool (TFDComm::*parse)(std::int32_t, const std::string&, R&),
                   std::function<R()> dirty) {
    for (const ParseCase<R>& c : cases) {
        TFDComm link("", 0);
        link.LastError = "before";
        R rec = dirty();
        const bool ok = (link.*parse)(c.no, c.text, rec);
        EXPECT_EQ(ok, c.ok) << c.name;
        EXPECT_EQ(link.LastError, c.ok ? std::string("before") : c.error) << c.name;
        if (c.check) {
            SCOPED_TRACE(c.name);
            c.check(rec);
        }
    }
}

TFD_PLU DirtyPlu() {
    // Every field differs from what a parse produces, Form included, so no stale value can pass a
    // check by chance.
    TFD_PLU p;
    p.Form = 0;
    p.Number = 99;
    p.Name = "OLD";
    p.Price = 9.5;
    p.Group = 7;
    p.Department = 8;
    p.TaxGroup = 3;
    p.PayType = 4;
    p.Flags = 0x1FF;
    p.Barcodes = "999";
    p.DepExtra = "old";
    p.Extra1 = "1";
    p.Extra2 = "2";
    return p;
}

TEST(RecordParse, Plu) {
    const std::string wrap = "Невалиден данни от ФУ за артикул: ";
    // A PLU record is lines of comma-separated fields after a key. prc carries the price and the
    // tax group, dep the department and then the group, bar the rest of its line, and flg the hex
    // flags and then a pay type stored one higher than written, so "0" reads as PayType 1.
    std::vector<ParseCase<TFD_PLU>> cases = {
        {"Example", 17,
         "plu,17,Хляб^x2c; бял\r\nbar,111,222\r\nprc,1.2,2\r\ndep,3,1\r\nflg,0021,0\r\n", true, "",
         [](const TFD_PLU& p) {
             EXPECT_EQ(p.Form, 1);
             EXPECT_EQ(p.Number, 17);
             EXPECT_EQ(p.Name, "Хляб, бял");
             EXPECT_EQ(p.Barcodes, "111,222");
             EXPECT_DOUBLE_EQ(p.Price, 1.2);
             EXPECT_EQ(p.TaxGroup, 2);
             EXPECT_EQ(p.Department, 3);
             EXPECT_EQ(p.Group, 1);
             EXPECT_EQ(p.Flags, 0x021);
             EXPECT_EQ(p.PayType, 1);
             EXPECT_EQ(p.DepExtra, "");
             EXPECT_EQ(p.Extra1, "");
             EXPECT_EQ(p.Extra2, "");
         }},
        {"MissingTaxGroupKeepsWhatCameBefore", 5, "plu,5,A\r\nprc,1.5", false,
         wrap + "5\r\n[prc] Invalid PLU taxgrp.",
         [](const TFD_PLU& p) {
             // A failing line leaves the fields parsed before it in place: the number, name and
             // price are set even though the tax group after them is missing. The error names the
             // requested record number and the key of the failing line.
             EXPECT_EQ(p.Number, 5);
             EXPECT_EQ(p.Name, "A");
             EXPECT_DOUBLE_EQ(p.Price, 1.5);
         }},
        {"KeyInAnyCase", 5, "PLU,5,A\r\nPrc,2,1", true, "",
         [](const TFD_PLU& p) {
             // Keys match in any letter case.
             EXPECT_EQ(p.Number, 5);
             EXPECT_EQ(p.Name, "A");
             EXPECT_EQ(p.TaxGroup, 1);
         }},
        {"NothingLeaksFromTheRecordBefore", 3, "plu,3,B\r\n", true, "",
         [](const TFD_PLU& p) {
             // Fields the text never mentions are reset, not kept from the dirty record.
             EXPECT_EQ(p.Number, 3);
             EXPECT_EQ(p.Price, 0.0);
             EXPECT_EQ(p.Group, 0);
             EXPECT_EQ(p.Department, 0);
             EXPECT_EQ(p.TaxGroup, 0);
             EXPECT_EQ(p.PayType, 0);
             EXPECT_EQ(p.Flags, 0);
             EXPECT_EQ(p.Barcodes, "");
             EXPECT_EQ(p.DepExtra, "");
             EXPECT_EQ(p.Extra1, "");
             EXPECT_EQ(p.Extra2, "");
         }},
        {"EmptyTextGivesCleanRecordNumberZero", 8, "", true, "",
         [](const TFD_PLU& p) {
             // Empty text succeeds with Form 1 but Number 0, not the requested 8, because only a
             // plu line sets the number.
             EXPECT_EQ(p.Form, 1);
             EXPECT_EQ(p.Number, 0);
             EXPECT_EQ(p.Name, "");
         }},
        {"ProAndUnknownLinesSkipped", 4, "pro,1,2,3\r\n\r\nzzz\r\nplu,4,C\r\n", true, "",
         [](const TFD_PLU& p) { EXPECT_EQ(p.Name, "C"); }},
        {"DepExtraUnescapedAndFieldsBeyondIgnored", 4, "dep,2,3,a^x2c;b,more\r\n", true, "",
         [](const TFD_PLU& p) {
             // The third dep field is unescaped into DepExtra, and any field after it is dropped.
             EXPECT_EQ(p.Department, 2);
             EXPECT_EQ(p.Group, 3);
             EXPECT_EQ(p.DepExtra, "a,b");
         }},
        {"BarIsTheWholeRestRaw", 4, "bar,1^x2c;2,,3\r\n", true, "",
         [](const TFD_PLU& p) { EXPECT_EQ(p.Barcodes, "1^x2c;2,,3"); }},
        {"FlgPayTypeNoNumberGivesOne", 4, "flg,1FF,x,0.5,7\r\n", true, "",
         [](const TFD_PLU& p) {
             // The flags are read as hex. A pay type that is no number counts as 0 and so gives 1.
             // The two fields after it are kept as raw text, without any number check.
             EXPECT_EQ(p.Flags, 0x1FF);
             EXPECT_EQ(p.PayType, 1);
             EXPECT_EQ(p.Extra1, "0.5");
             EXPECT_EQ(p.Extra2, "7");
         }},
        {"BadNumber", 4, "plu,x,A", false, wrap + "4\r\n[plu] Invalid PLU number.", nullptr},
        {"NumberBeyond32Bits", 4, "plu,4294967296,A", false, wrap + "4\r\n[plu] Invalid PLU number.", nullptr},
        {"NanPrice", 4, "prc,nan,2", false, wrap + "4\r\n[prc] Invalid PLU price.", nullptr},
        {"InfPrice", 4, "prc,inf,2", false, wrap + "4\r\n[prc] Invalid PLU price.", nullptr},
        {"HugePrice", 4, "prc,1e999,2", false, wrap + "4\r\n[prc] Invalid PLU price.", nullptr},
        {"CommaDecimalIsNoPrice", 4, "prc,1;5,2", false, wrap + "4\r\n[prc] Invalid PLU price.", nullptr},
        {"BadDepartment", 4, "dep,,1", false, wrap + "4\r\n[dep] Invalid PLU dapartment.", nullptr},
        {"BadGroup", 4, "dep,1,g", false, wrap + "4\r\n[dep] Invalid PLU plugroup.", nullptr},
        {"BadFlags", 4, "flg,xyz,0", false, wrap + "4\r\n[flg] Invalid PLU flags.", nullptr},
        {"FlagsWithPrefixRefused", 4, "flg,0x21,0", false, wrap + "4\r\n[flg] Invalid PLU flags.", nullptr},
    };
    // The refused cases mark the limits: a number of 4294967296, a price that is NaN, infinite,
    // overflowing (1e999) or written with another separator, an empty department, a group that is
    // no number, and flags that are not bare hex digits, so a "0x" prefix is refused too.
    RunParseCases<TFD_PLU>(cases, &TFDComm::ParsePlu, DirtyPlu);
}

TEST(RecordParse, Department) {
    const std::string wrap = "Невалиден данни от ФУ за департамент: ";
    auto dirty = [] {
        TFD_Department d;
        d.Number = 50;
        d.Name = "OLD";
        d.Price = 3;
        d.Extra1 = "9";
        d.Extra2 = "9";
        return d;
    };
    std::vector<ParseCase<TFD_Department>> cases = {
        {"EmptyGivesDefaults", 7, "", true, "",
         [](const TFD_Department& d) {
             // Empty text gives the defaults. Number takes the requested 7, unlike a PLU's 0, and
             // the group is 1, the tax group 2, the pay type 1 and the flags 0x008.
             EXPECT_EQ(d.Form, 1);
             EXPECT_EQ(d.Number, 7);
             EXPECT_EQ(d.Name, "");
             EXPECT_EQ(d.Price, 0.0);
             EXPECT_EQ(d.Group, 1);
             EXPECT_EQ(d.TaxGroup, 2);
             EXPECT_EQ(d.PayType, 1);
             EXPECT_EQ(d.Flags, 0x008);
             EXPECT_EQ(d.Extra1, "");
             EXPECT_EQ(d.Extra2, "");
         }},
        {"EmptyFlagsField", 7, "flg,,0", false, wrap + "7\r\n[flg] Invalid DEP flags.", nullptr},
        {"PlainFlg", 7, "flg,0008,0", true, "",
         [](const TFD_Department& d) {
             // With no fields after the pay type, both extras end up empty.
             EXPECT_EQ(d.PayType, 1);
             EXPECT_EQ(d.Extra1, "");
             EXPECT_EQ(d.Extra2, "");
         }},
        {"NegativeExtraEmptied", 7, "flg,0008,2,-1,4", true, "",
         [](const TFD_Department& d) {
             // A pay type of 2 reads as 3. An extra that reads as a negative number is emptied,
             // while a non-negative one is kept as written.
             EXPECT_EQ(d.PayType, 3);
             EXPECT_EQ(d.Extra1, "");
             EXPECT_EQ(d.Extra2, "4");
         }},
        {"NonFiniteExtrasEmptied", 7, "flg,0008,2,nan,inf", true, "",
         [](const TFD_Department& d) {
             // NaN and infinite extras are emptied as well.
             EXPECT_EQ(d.Extra1, "");
             EXPECT_EQ(d.Extra2, "");
         }},
        {"AllLines", 7, "dep,12,Мляко\r\nprc,12.5,4\r\nflg,0108,10,1.5,\r\n", true, "",
         [](const TFD_Department& d) {
             // A flg pay type of "10" gives PayType 11. Group keeps its default of 1 because none
             // of these lines carries a group.
             EXPECT_EQ(d.Number, 12);
             EXPECT_EQ(d.Name, "Мляко");
             EXPECT_DOUBLE_EQ(d.Price, 12.5);
             EXPECT_EQ(d.TaxGroup, 4);
             EXPECT_EQ(d.Flags, 0x108);
             EXPECT_EQ(d.PayType, 11);
             EXPECT_EQ(d.Extra1, "1.5");
             EXPECT_EQ(d.Group, 1);
         }},
        {"PayTypeAtTheTopOfTheRangeDoesNotOverflow", 7, "flg,0,2147483647", true, "",
         [](const TFD_Department& d) { EXPECT_EQ(d.PayType, 1); }},
        {"BadNumber", 7, "dep,a,b", false, wrap + "7\r\n[dep] Invalid DEP number.", nullptr},
        {"BadPrice", 7, "prc,-inf,2", false, wrap + "7\r\n[prc] Invalid DEP price.", nullptr},
        {"BadTaxGroup", 7, "prc,1,", false, wrap + "7\r\n[prc] Invalid DEP taxgrp.", nullptr},
    };
    // A pay type of 2147483647 gives PayType 1 rather than an overflowed value. A negative
    // infinite price, an empty tax group and a number that is no number are refused.
    RunParseCases<TFD_Department>(cases, &TFDComm::ParseDepartment, dirty);
}

TEST(RecordParse, Payment) {
    const std::string wrap = "Невалиден данни от ФУ за плащане: ";
    auto dirty = [] {
        TFD_Payment p;
        p.Name = "OLD";
        p.Rate = 7;
        p.Flags = 7;
        return p;
    };
    std::vector<ParseCase<TFD_Payment>> cases = {
        {"EmptyGivesDefaultName", 4, "", true, "",
         [](const TFD_Payment& p) {
             // Empty text takes its name from FD_DefaultPaymentName for the requested number, with
             // rate 1 and flags 0.
             EXPECT_EQ(p.Form, 1);
             EXPECT_EQ(p.Number, 4);
             EXPECT_EQ(p.Name, "ВЪНШНИ ТАЛОНИ");
             EXPECT_EQ(p.Rate, 1.0);
             EXPECT_EQ(p.Flags, 0);
         }},
        {"NumberMismatch", 3, "pay,5,X", false, wrap + "3\r\nPayment number mismatch",
         [](const TFD_Payment& p) { EXPECT_EQ(p.Name, "X"); }},
        {"AllLines", 2, "pay,2,Евро\r\nrate,1.956\r\nflg,00000001\r\n", true, "",
         [](const TFD_Payment& p) {
             // A flg of 00000001 reads as 0x02 through the payment bit swap.
             EXPECT_EQ(p.Name, "Евро");
             EXPECT_DOUBLE_EQ(p.Rate, 1.956);
             EXPECT_EQ(p.Flags, 0x02);
         }},
        {"CommaIsAFieldSeparatorNotADecimal", 2, "rate,1,5", true, "",
         [](const TFD_Payment& p) { EXPECT_EQ(p.Rate, 1.0); }},
        {"NanRate", 2, "rate,nan", false, wrap + "2\r\n[rate] Invalid PAY rate.", nullptr},
        {"EmptyRate", 2, "rate", false, wrap + "2\r\n[rate] Invalid PAY rate.", nullptr},
        {"BadFlags", 2, "flg,G", false, wrap + "2\r\n[flg] Invalid PAY flags.", nullptr},
        {"FlagsBeyond32Bits", 2, "flg,100000000", false, wrap + "2\r\n[flg] Invalid PAY flags.", nullptr},
        {"BadNumber", 2, "pay,,A", false, wrap + "2\r\n[pay] Invalid PAY number.", nullptr},
    };
    // A pay line naming a number other than the requested one fails, but only after its name has
    // been taken. A comma ends the rate field, so "rate,1,5" reads as 1. A NaN or missing rate,
    // non-hex flags, nine hex digits and an empty number are refused.
    RunParseCases<TFD_Payment>(cases, &TFDComm::ParsePayment, dirty);
}

TEST(RecordParse, Cashier) {
    const std::string wrap = "Невалиден данни от ФУ за касиер: ";
    auto dirty = [] {
        TFD_Cashier c;
        c.Name = "OLD";
        c.Password = "OLD";
        c.Flags = 3;
        return c;
    };
    std::vector<ParseCase<TFD_Cashier>> cases = {
        {"Empty", 2, "", true, "",
         [](const TFD_Cashier& c) {
             // Empty text gives Number equal to the requested one, with everything else empty or
             // zero.
             EXPECT_EQ(c.Form, 1);
             EXPECT_EQ(c.Number, 2);
             EXPECT_EQ(c.Name, "");
             EXPECT_EQ(c.Password, "");
             EXPECT_EQ(c.Flags, 0);
         }},
        {"AllLines", 2, "oper,3,Иван\r\npass,12^x2c;3\r\nflg,00FF\r\n", true, "",
         [](const TFD_Cashier& c) {
             // Flags of 00FF keep only their low four bits, 0x0F. The password is unescaped just
             // like the name.
             EXPECT_EQ(c.Number, 3);
             EXPECT_EQ(c.Name, "Иван");
             EXPECT_EQ(c.Password, "12,3");
             EXPECT_EQ(c.Flags, 0x0F);
         }},
        {"BadNumber", 2, "oper,,X", false, wrap + "2\r\n[oper] Invalid OPR number.", nullptr},
        {"BadFlags", 2, "flg,zz", false, wrap + "2\r\n[flg] Invalid OPR flags.", nullptr},
    };
    RunParseCases<TFD_Cashier>(cases, &TFDComm::ParseCashier, dirty);
}

TEST(RecordParse, Customer) {
    const std::string wrap = "Невалиден данни от ФУ за клиент: ";
    auto dirty = [] {
        TFD_Customer c;
        c.Number = 1;
        c.EIK = "1";
        c.Extra = "old";
        c.Name = "old";
        c.Address1 = "old";
        c.Address2 = "old";
        c.MOL = "old";
        return c;
    };
    std::vector<ParseCase<TFD_Customer>> cases = {
        {"ClientLine", 7, "client,7,,Иван", true, "",
         [](const TFD_Customer& c) {
             // A client line holds the number, the extra and the name. The customer fields it
             // lacks are reset, not kept from the dirty record.
             EXPECT_EQ(c.Number, 7);
             EXPECT_EQ(c.Extra, "");
             EXPECT_EQ(c.Name, "Иван");
             EXPECT_EQ(c.EIK, "");
             EXPECT_EQ(c.Address1, "");  // nothing of the record before
             EXPECT_EQ(c.Address2, "");
             EXPECT_EQ(c.MOL, "");
         }},
        {"AddressLine", 7, "adr,,ул. 1", true, "",
         [](const TFD_Customer& c) {
             // Without a client line Number is 0, not the requested 7. The adr line's first field,
             // empty here, goes to Address1 and its second to Address2.
             EXPECT_EQ(c.Number, 0);
             EXPECT_EQ(c.Address1, "");
             EXPECT_EQ(c.Address2, "ул. 1");
         }},
        {"AllLines", 7, "client,9,x^x2c;y,Фирма ^amp; син\r\neik,123456789\r\nadr,a,b\r\nmol,Петър\r\n", true, "",
         [](const TFD_Customer& c) {
             // Every text field of the customer is unescaped.
             EXPECT_EQ(c.Number, 9);
             EXPECT_EQ(c.Extra, "x,y");
             EXPECT_EQ(c.Name, "Фирма & син");
             EXPECT_EQ(c.EIK, "123456789");
             EXPECT_EQ(c.Address1, "a");
             EXPECT_EQ(c.Address2, "b");
             EXPECT_EQ(c.MOL, "Петър");
         }},
        {"BadNumber", 7, "client,x", false, wrap + "7\r\n[client] Invalid CLI number.", nullptr},
    };
    RunParseCases<TFD_Customer>(cases, &TFDComm::ParseCustomer, dirty);
}

// ---- writers ----

struct FormatCase {
    const char* name;
    std::function<std::string()> write;
    std::string expected;  // the record text, or the rejection message
    bool rejected;
};

// A case passes when the writer returns the expected text, or raises EAbort with a message equal
// to it. Returning text where a refusal was expected, or raising where text was expected, fails
// and shows what came out.
void RunFormatCases(const std::vector<FormatCase>& cases) {
    for (const FormatCase& c : cases) {
        try {
            const std::string text = c.write();
            EXPECT_FALSE(c.rejected) << c.name << ": accepted as " << text;
            if (!c.rejected) {
                EXPECT_EQ(text, c.expected) << c.name;
            }
        } catch (const EAbort& e) {
            EXPECT_TRUE(c.rejected) << c.name << ": rejected with " << e.what();
            if (c.rejected) {
                EXPECT_EQ(std::string(e.what()), c.expected) << c.name;
            }
        }
    }
}

TFD_PLU ExamplePlu() {
    TFD_PLU p;
    p.Number = 17;
    p.Name = "Хляб, бял";
    p.Price = 1.2;
    p.TaxGroup = 2;
    p.Department = 3;
    p.Group = 1;
    p.Flags = 0x0021;
    p.PayType = 1;
    p.Barcodes = "111,222";
    return p;
}

TFD_Department ExampleDep() {
    TFD_Department d;
    d.Number = 4;
    d.Name = "Хранителни";
    d.Price = 12.5;
    d.Group = 1;
    d.TaxGroup = 2;
    d.PayType = 1;
    d.Flags = 0x008;
    return d;
}

TFD_Payment ExamplePay() {
    TFD_Payment p;
    p.Number = 2;
    p.Name = "С ЧЕК";
    p.Rate = 1.5;
    p.Flags = 0x01;
    return p;
}

TFD_Customer ExampleCust() {
    TFD_Customer c;
    c.Number = 9;
    c.EIK = "123456789";
    c.Name = "Фирма ООД";
    c.Address1 = "София";
    c.Address2 = "ул. 1, ет. 2";
    c.MOL = "Иван";
    return c;
}

template <class R, class F>
std::function<std::string()> With(R rec, F change, std::string (*write)(const R&)) {
    // The record is taken by value and changed here, and the lambda captures that changed copy.
    // The writer therefore runs only inside RunFormatCases's try block, where a refusal is caught.
    change(rec);
    return [rec, write] { return write(rec); };
}

TEST(RecordFormat, Plu) {
    // Refusal messages print NaN and infinity as NAN and INF.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The refusal cases mark the PLU limits: numbers 0 and 30000, a negative price, group 0,
    // department 101, tax group 9 and pay type 12 are refused. The price 21474836.48 is refused as
    // well.
    auto plu = [](auto change) { return With(ExamplePlu(), change, &TFDComm::FormatPlu); };
    // The barcode limit counts characters, not bytes: 500 Cyrillic letters, which are 1000 bytes,
    // pass, while 501 digits are refused. Any control byte in the list, CR, LF or NUL, is refused
    // too.
    std::string bars500(500, '1');
    std::string cyr500;
    for (int i = 0; i < 500; ++i) cyr500 += "Ж";  // 500 characters, 1000 bytes of UTF-8
    // The writer emits the plu, bar, prc, dep and flg lines in that order, each ending in CRLF.
    // The name is escaped, the barcodes go out raw, the price has at most three decimals and no
    // trailing zeros (12.0 gives "12", 0.12349 gives "0.123"), and the flags take four hex digits.
    RunFormatCases({
        {"Example", plu([](TFD_PLU&) {}),
         "plu,17,Хляб^x2c; бял\r\nbar,111,222\r\nprc,1.2,2\r\ndep,3,1\r\nflg,0021,0\r\n", false},
        {"PriceWithoutTrailingZeros", plu([](TFD_PLU& p) { p.Price = 12.0; }),
         "plu,17,Хляб^x2c; бял\r\nbar,111,222\r\nprc,12,2\r\ndep,3,1\r\nflg,0021,0\r\n", false},
        {"PriceRoundedToThreeDecimals", plu([](TFD_PLU& p) { p.Price = 0.12349; }),
         "plu,17,Хляб^x2c; бял\r\nbar,111,222\r\nprc,0.123,2\r\ndep,3,1\r\nflg,0021,0\r\n", false},
        {"DepExtraTrimmedAndEscaped", plu([](TFD_PLU& p) { p.DepExtra = " x,y\r\nflg,FFFF "; }),
         "plu,17,Хляб^x2c; бял\r\nbar,111,222\r\nprc,1.2,2\r\ndep,3,1,x^x2c;y^xd;^xa;flg^x2c;FFFF\r\nflg,0021,0\r\n",
         false},
        {"ExtrasAfterPayType", plu([](TFD_PLU& p) {
             // PayType 3 is written as 2. Once either extra is set, both extra fields follow it,
             // and an empty Extra2 leaves a trailing comma.
             p.Extra1 = "1.5";
             p.PayType = 3;
         }),
         "plu,17,Хляб^x2c; бял\r\nbar,111,222\r\nprc,1.2,2\r\ndep,3,1\r\nflg,0021,2,1.5,\r\n", false},
        {"Barcodes500Pass", plu([&](TFD_PLU& p) { p.Barcodes = bars500; }),
         "plu,17,Хляб^x2c; бял\r\nbar," + bars500 + "\r\nprc,1.2,2\r\ndep,3,1\r\nflg,0021,0\r\n", false},
        {"CyrillicBarcodes500Pass", plu([&](TFD_PLU& p) { p.Barcodes = cyr500; }),
         "plu,17,Хляб^x2c; бял\r\nbar," + cyr500 + "\r\nprc,1.2,2\r\ndep,3,1\r\nflg,0021,0\r\n", false},
        {"Barcodes501", plu([&](TFD_PLU& p) { p.Barcodes = bars500 + "2"; }), "Plu barcodes list too long", true},
        {"BarcodesWithLineBreak", plu([](TFD_PLU& p) { p.Barcodes = "111\r\nplu,1,X"; }),
         "Plu barcodes list holds a control character", true},
        {"BarcodesWithNul", plu([](TFD_PLU& p) { p.Barcodes = std::string("1\0" "2", 3); }),
         "Plu barcodes list holds a control character", true},
        {"NumberFirst", plu([](TFD_PLU& p) {
             // The number is checked before the group, so with both invalid only the number error
             // is raised.
             p.Number = 0;
             p.Group = 0;
         }),
         "Invalid PLU number: 0", true},
        {"Number30000", plu([](TFD_PLU& p) { p.Number = 30000; }), "Invalid PLU number: 30000", true},
        {"NegativePrice", plu([](TFD_PLU& p) { p.Price = -1; }), "Invalid PLU price: -1", true},
        {"NanPrice", plu([&](TFD_PLU& p) { p.Price = nan; }), "Invalid PLU price: NAN", true},
        {"InfPrice", plu([&](TFD_PLU& p) { p.Price = inf; }), "Invalid PLU price: INF", true},
        {"PriceBeyondTheWire", plu([](TFD_PLU& p) { p.Price = 21474836.48; }), "Invalid PLU price: 21474836.48",
         true},
        {"Group", plu([](TFD_PLU& p) { p.Group = 0; }), "Invalid PLU group: 0", true},
        {"Department", plu([](TFD_PLU& p) { p.Department = 101; }), "Invalid PLU Department: 101", true},
        {"TaxGroup", plu([](TFD_PLU& p) { p.TaxGroup = 9; }), "Invalid PLU Tax group: 9", true},
        {"PayType", plu([](TFD_PLU& p) { p.PayType = 12; }), "Invalid PLU Pay type: 12", true},
        // The extras go out as they are, numbers or not (a device-data file
        // keeps any text in them); only what would break the line is refused.
        {"Extra1NotANumber", plu([](TFD_PLU& p) { p.Extra1 = "abc"; }),
         "plu,17,Хляб^x2c; бял\r\nbar,111,222\r\nprc,1.2,2\r\ndep,3,1\r\nflg,0021,0,abc,\r\n", false},
        {"Extra1NegativeExtra2Cyrillic", plu([](TFD_PLU& p) {
             // Extras go out unescaped: "^x2c;" in Extra2 is written exactly as it stands.
             p.Extra1 = "-2";
             p.Extra2 = "две ^x2c;";
         }),
         "plu,17,Хляб^x2c; бял\r\nbar,111,222\r\nprc,1.2,2\r\ndep,3,1\r\nflg,0021,0,-2,две ^x2c;\r\n", false},
        {"Extra2WouldShiftFields", plu([](TFD_PLU& p) { p.Extra2 = "1,5"; }), "Invalid PLU Extra2: 1,5", true},
        {"Extra1WithLineBreak", plu([](TFD_PLU& p) { p.Extra1 = "1\nflg,FFFF"; }), "Invalid PLU Extra1: 1\nflg,FFFF",
         true},
        {"Extra2WithNul", plu([](TFD_PLU& p) { p.Extra2 = std::string("5\0", 2); }),
         "Invalid PLU Extra2: 5", true},  // what() ends at the NUL
    });
}

TEST(RecordFormat, DepartmentCashierPaymentCustomer) {
    // The department writer emits dep, prc and flg lines. Its extras follow the PLU rules: text
    // that is no number passes, while a comma, a line break or a tab is refused. With only Extra2
    // set, Extra1 leaves an empty field.
    auto dep = [](auto change) { return With(ExampleDep(), change, &TFDComm::FormatDepartment); };
    auto pay = [](auto change) { return With(ExamplePay(), change, &TFDComm::FormatPayment); };
    // The customer writer emits client, eik, adr and mol lines, with an empty extra field after
    // the number and the second address escaped. Number 40001, a name of blanks and an empty EIK
    // are refused.
    auto cust = [](auto change) { return With(ExampleCust(), change, &TFDComm::FormatCustomer); };
    TFD_Cashier cashier;
    cashier.Number = 3;
    cashier.Name = "Иван, старши";
    cashier.Password = "0000";
    cashier.Flags = 0x1F;
    auto cas = [&](auto change) { return With(cashier, change, &TFDComm::FormatCashier); };
    RunFormatCases({
        {"Department", dep([](TFD_Department&) {}), "dep,4,Хранителни\r\nprc,12.5,2\r\nflg,0008,0\r\n", false},
        {"VacantDepartmentEvenNumberZero", dep([](TFD_Department& d) {
             // A blank name with a zero price makes the department vacant: the writer returns
             // empty text without judging the invalid number 0.
             d.Name = "  ";
             d.Price = 0;
             d.Number = 0;
         }),
         "", false},
        {"OnlyExtra2", dep([](TFD_Department& d) { d.Extra2 = "5"; }),
         "dep,4,Хранителни\r\nprc,12.5,2\r\nflg,0008,0,,5\r\n", false},
        {"DepNumber", dep([](TFD_Department& d) { d.Number = 101; }), "Invalid DEP number: 101", true},
        {"DepPrice", dep([](TFD_Department& d) { d.Price = -0.5; }), "Invalid DEP price: -0.5", true},
        {"DepGroupCheckedButNotWritten", dep([](TFD_Department& d) { d.Group = 31; }), "Invalid DEP group: 31", true},
        {"DepTax", dep([](TFD_Department& d) { d.TaxGroup = 0; }), "Invalid DEP Tax group: 0", true},
        {"DepPay", dep([](TFD_Department& d) { d.PayType = 0; }), "Invalid DEP Pay type: 0", true},
        {"DepExtraWithLineBreak", dep([](TFD_Department& d) { d.Extra1 = "1\r\ndep,1,X"; }),
         "Invalid DEP Extra1: 1\r\ndep,1,X", true},
        {"DepExtraNotANumber", dep([](TFD_Department& d) { d.Extra1 = "x"; }),
         "dep,4,Хранителни\r\nprc,12.5,2\r\nflg,0008,0,x,\r\n", false},
        {"DepExtra2WouldShiftFields", dep([](TFD_Department& d) { d.Extra2 = "1,5"; }), "Invalid DEP Extra2: 1,5",
         true},
        {"DepExtra2WithTab", dep([](TFD_Department& d) { d.Extra2 = "\t"; }), "Invalid DEP Extra2: \t", true},
        {"Cashier", cas([](TFD_Cashier&) {}), "oper,3,Иван^x2c; старши\r\npass,0000\r\nflg,000F\r\n", false},
        {"VacantCashier", cas([](TFD_Cashier& c) {
             // A cashier whose name and password are only whitespace is vacant and gives empty
             // text, even with the invalid number 99.
             c.Name = " ";
             c.Password = "\t";
             c.Number = 99;
         }),
         "", false},
        {"CashierNumber31", cas([](TFD_Cashier& c) { c.Number = 31; }), "Invalid OPR number: 31", true},
        {"Payment", pay([](TFD_Payment&) {}), "pay,2,С ЧЕК\r\nrate,1.500\r\nflg,00000002\r\n", false},
        {"PaymentRateZero", pay([](TFD_Payment& p) { p.Rate = 0; }), "Invalid PAY rate: 0", true},
        {"PaymentRateRoundsToZero", pay([](TFD_Payment& p) { p.Rate = 0.0004; }), "Invalid PAY rate: 0.0004", true},
        {"PaymentRateNan", pay([](TFD_Payment& p) { p.Rate = std::nan(""); }), "Invalid PAY rate: NAN", true},
        {"PaymentRateInf", pay([](TFD_Payment& p) { p.Rate = -HUGE_VAL; }), "Invalid PAY rate: -INF", true},
        {"PaymentNumber", pay([](TFD_Payment& p) { p.Number = 12; }), "Invalid PAY number: 12", true},
        {"Customer", cust([](TFD_Customer&) {}),
         "client,9,,Фирма ООД\r\neik,123456789\r\nadr,София,ул. 1^x2c; ет. 2\r\nmol,Иван\r\n", false},
        {"CustomerNumber", cust([](TFD_Customer& c) { c.Number = 40001; }), "Invalid CUST number: 40001", true},
        {"CustomerName", cust([](TFD_Customer& c) { c.Name = "  "; }), "Invalid CUST name.", true},
        {"CustomerEik", cust([](TFD_Customer& c) { c.EIK = ""; }), "Invalid CUST eik", true},
    });
}

// A writer cannot word a failure in a link's LastError: the operation that
// called it does. So each writer is a static function of its record alone,
// which the compiler holds, and refuses a record only by raising.
static_assert(std::is_same_v<decltype(&TFDComm::FormatPayment), std::string (*)(const TFD_Payment&)>);
static_assert(std::is_same_v<decltype(&TFDComm::FormatDepartment), std::string (*)(const TFD_Department&)>);
static_assert(std::is_same_v<decltype(&TFDComm::FormatPlu), std::string (*)(const TFD_PLU&)>);
static_assert(std::is_same_v<decltype(&TFDComm::FormatCashier), std::string (*)(const TFD_Cashier&)>);
static_assert(std::is_same_v<decltype(&TFDComm::FormatCustomer), std::string (*)(const TFD_Customer&)>);

TEST(RecordFormat, WriterRaisesOnRefusedRecord) {
    // Each writer on an accepted record (bad = false) and on a refused one.
    using Writer = std::function<std::string(bool bad)>;
    // Each refused record breaks one rule: rate 0, tax group 9, group 0, cashier number 31 or an
    // empty EIK.
    const std::pair<const char*, Writer> writers[] = {
        {"payment",
         [](bool bad) {
             TFD_Payment p = ExamplePay();
             if (bad) p.Rate = 0;
             return TFDComm::FormatPayment(p);
         }},
        {"department",
         [](bool bad) {
             TFD_Department d = ExampleDep();
             if (bad) d.TaxGroup = 9;
             return TFDComm::FormatDepartment(d);
         }},
        {"plu",
         [](bool bad) {
             TFD_PLU p = ExamplePlu();
             if (bad) p.Group = 0;
             return TFDComm::FormatPlu(p);
         }},
        {"cashier",
         [](bool bad) {
             TFD_Cashier c;
             c.Number = bad ? 31 : 30;
             c.Name = "ИВАН";
             c.Password = "1234";
             return TFDComm::FormatCashier(c);
         }},
        {"customer",
         [](bool bad) {
             TFD_Customer c = ExampleCust();
             if (bad) c.EIK.clear();
             return TFDComm::FormatCustomer(c);
         }},
    };
    for (const auto& [name, write] : writers) {
        // An accepted record must give non-empty text, so no writer can pass here by returning the
        // vacant empty result.
        EXPECT_NE(write(false), "") << name;
        EXPECT_THROW(write(true), EAbort) << name;
    }
}

// What a writer writes, the parser reads back, also where the texts hold
// every character that needs an escape.
TEST(RecordRoundTrip, WrittenRecordsReadBackUnchanged) {
    // Holds all six escaped characters, plus a caret and semicolon that form the unknown name
    // "^f;", which passes unchanged both ways.
    const std::string tricky = "a,b\r\nc<d>&e^f;g";
    TFDComm link("", 0);

    // The extras are plain numbers here, so the writer sends them and the reader keeps them as
    // written. PayType 11 goes out as 10 and reads back as 11.
    TFD_PLU plu = ExamplePlu();
    plu.Form = 1;
    plu.Name = tricky;
    plu.DepExtra = tricky;
    plu.Extra1 = "2";
    plu.Extra2 = "0.25";
    plu.Flags = 0x1FF;
    plu.PayType = 11;
    TFD_PLU plu2;
    ASSERT_TRUE(link.ParsePlu(17, TFDComm::FormatPlu(plu), plu2)) << link.LastError;
    EXPECT_EQ(plu2.Name, plu.Name);
    EXPECT_EQ(plu2.DepExtra, plu.DepExtra);
    EXPECT_EQ(plu2.Barcodes, plu.Barcodes);
    EXPECT_EQ(plu2.Extra1, "2");
    EXPECT_EQ(plu2.Extra2, "0.25");
    EXPECT_EQ(plu2.Flags, 0x1FF);
    EXPECT_EQ(plu2.PayType, 11);
    EXPECT_EQ(plu2.Department, 3);
    EXPECT_EQ(plu2.Group, 1);

    // Address2 keeps its comma through the escaped form as well.
    TFD_Customer c = ExampleCust();
    c.Extra = tricky;
    c.Name = tricky;
    c.Address1 = tricky;
    c.MOL = tricky;
    TFD_Customer c2;
    ASSERT_TRUE(link.ParseCustomer(9, TFDComm::FormatCustomer(c), c2)) << link.LastError;
    EXPECT_EQ(c2.Extra, tricky);
    EXPECT_EQ(c2.Name, tricky);
    EXPECT_EQ(c2.Address1, tricky);
    EXPECT_EQ(c2.Address2, c.Address2);
    EXPECT_EQ(c2.MOL, tricky);
    EXPECT_EQ(c2.EIK, c.EIK);

    TFD_Payment p = ExamplePay();
    // Bits 0 and 2: the swap on writing gives 0x06, and the swap on reading restores 0x05.
    p.Flags = 0x05;
    TFD_Payment p2;
    ASSERT_TRUE(link.ParsePayment(2, TFDComm::FormatPayment(p), p2)) << link.LastError;
    EXPECT_EQ(p2.Flags, 0x05);
    EXPECT_DOUBLE_EQ(p2.Rate, 1.5);

    TFD_Cashier k;
    // 30 is accepted where 31 is refused, and flags 0x0A fit within the four bits the cashier
    // keeps.
    k.Number = 30;
    k.Name = tricky;
    k.Password = tricky;
    k.Flags = 0x0A;
    TFD_Cashier k2;
    ASSERT_TRUE(link.ParseCashier(30, TFDComm::FormatCashier(k), k2)) << link.LastError;
    EXPECT_EQ(k2.Name, tricky);
    EXPECT_EQ(k2.Password, tricky);
    EXPECT_EQ(k2.Flags, 0x0A);
}

// The extra of a PLU's "dep" line is escaped text: every byte the reader
// takes from it, a control byte too, the writer gives back (a line break
// escaped, the rest as it is), and only outer blanks go. A record read from
// a device therefore writes the same text each time it passes through.
TEST(RecordRoundTrip, DepartmentExtraKeepsItsControlBytes) {
    const std::string nul(1, '\0');
    struct Case {
        const char* name;
        std::string field;     // the extra as the device file holds it
        std::string extra;     // DepExtra read from it
        std::string written;   // the "dep" line written back
    };
    // Trimming removes only spaces: a tab or DEL at either end stays. An extra of nothing but
    // spaces is read as it is, but written as no field at all, leaving "dep,3,1".
    const std::vector<Case> cases = {
        {"Nul", nul, nul, "dep,3,1," + nul},
        {"ControlBytesInside", "a\x01" "b\x1F", "a\x01" "b\x1F", "dep,3,1,a\x01" "b\x1F"},
        {"OuterControlBytesAreNoBlanks", "\t x \x7F", "\t x \x7F", "dep,3,1,\t x \x7F"},
        {"EscapedLineBreakOnly", "^xd;^xa;", "\r\n", "dep,3,1,^xd;^xa;"},
        {"OuterBlanksGo", "  x\x02  ", "  x\x02  ", "dep,3,1,x\x02"},
        {"BlanksOnlyAreNoExtra", "   ", "   ", "dep,3,1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFDComm link("", 0);
        TFD_PLU plu;
        ASSERT_TRUE(link.ParsePlu(17, "plu,17,A\r\nprc,1,2\r\ndep,3,1," + c.field + "\r\nflg,0,0\r\n", plu));
        EXPECT_EQ(plu.DepExtra, c.extra);
        // The first write may differ from the text that was read, since outer blanks are dropped
        // and a line break is escaped. A second parse of that output must then write it back byte
        // for byte.
        const std::string first = TFDComm::FormatPlu(plu);
        EXPECT_NE(first.find("\r\n" + c.written + "\r\n"), std::string::npos) << first;
        TFD_PLU again;
        ASSERT_TRUE(link.ParsePlu(17, first, again));
        EXPECT_EQ(TFDComm::FormatPlu(again), first);
    }
}

// ---- locale ----

// The numbers of the records are the same whatever the user's regional
// settings; only a number shown in a message follows them.
class RecordLocale : public ::testing::Test {
protected:
    // Every test of this fixture runs with locale_ set up first, under a locale whose C decimal
    // point is a comma.
    void SetUp() override { REQUIRE_COMMA_LOCALE(locale_); }
    CommaLocale locale_;
};

TEST_F(RecordLocale, NumbersReadAndWrittenWithAPoint) {
    ASSERT_EQ(std::string(std::localeconv()->decimal_point), ",");  // the C library follows too
    // The payment rate and the PLU price are written with a point even though the C library would
    // print a comma.
    TFD_Payment pay = ExamplePay();
    EXPECT_EQ(TFDComm::FormatPayment(pay), "pay,2,С ЧЕК\r\nrate,1.500\r\nflg,00000002\r\n");
    TFD_PLU plu = ExamplePlu();
    plu.Price = 1234.5;
    plu.Extra1 = "2.5";
    EXPECT_EQ(TFDComm::FormatPlu(plu),
              "plu,17,Хляб^x2c; бял\r\nbar,111,222\r\nprc,1234.5,2\r\ndep,3,1\r\nflg,0021,0,2.5,\r\n");

    TFDComm link("", 0);
    TFD_PLU back;
    // Parsing also expects a point, so "1.25" and "1.956" read in full rather than stopping at the
    // point.
    ASSERT_TRUE(link.ParsePlu(17, "prc,1.25,2\r\nflg,0,0,2.5,\r\n", back)) << link.LastError;
    EXPECT_DOUBLE_EQ(back.Price, 1.25);
    EXPECT_EQ(back.Extra1, "2.5");  // "2.5" still reads as a number
    TFD_Payment p2;
    ASSERT_TRUE(link.ParsePayment(2, "rate,1.956", p2));
    EXPECT_DOUBLE_EQ(p2.Rate, 1.956);
}

TEST_F(RecordLocale, MessagesShowTheUsersDecimalSeparator) {
    // Only the message text follows the locale: the rate -1.5 is shown as "-1,5".
    TFD_Payment pay = ExamplePay();
    pay.Rate = -1.5;
    try {
        TFDComm::FormatPayment(pay);
        FAIL() << "accepted";
    } catch (const EAbort& e) {
        EXPECT_STREQ(e.what(), "Invalid PAY rate: -1,5");
    }
}

}  // namespace
