#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (fuzz/corpus/<target>/).

Each seed is a small, well-formed exchange or file like those the tests
use, so the fuzzer starts from inputs that reach deep into each reader. Wire
scripts use the escapes of FuzzSupport.h: FF 'N' ends one answer (the next is
sent after the next write), FF 'D' d delays the next byte by d * 25 ms. Run it
again after changing a seed; the files it writes are kept in the repository.
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")

NEXT = b"\xffN"


def delay(ms):
    return b"\xffD" + bytes([min(255, ms // 25)])


def cp(text):
    return text.encode("cp1251")


def esc(raw):
    """Device bytes as a wire script: a literal FF is written FF FF."""
    return raw.replace(b"\xff", b"\xff\xff")


def status(line):
    return esc(b"\r\n" + line + b"\r\n")


def data_answer(data, line=b"OK"):
    return status(line) + esc(b"\r\n" + str(len(data)).encode() + b"\r\n" + data)


def frame(cmd, data, frame_no=None, logn=0):
    body = bytes([logn]) + (bytes([frame_no]) if frame_no is not None else b"") + bytes([cmd, len(data)]) + data
    return esc(b"\xaa\x55" + body + bytes([(-sum(body)) & 0xFF]))


def klen_stream(blocks):
    out = b"\r\n" + str(len(blocks[0]) if blocks else 0).encode() + b"\r\n"
    for i, b in enumerate(blocks):
        out += b
        nxt = len(blocks[i + 1]) if i + 1 < len(blocks) else 0
        out += b"\r\n" + str(nxt).encode() + b"\r\n"
    return esc(out)


ZREGS = b"<zregs><status>1</status><zc>12</zc><ZR><cnt>12</cnt><total>1234.50</total><tvat>205.75</tvat></ZR></zregs>"
XREGS = b"<xregs><status>1</status><XR><cnt>5</cnt><total>0.00</total></XR></xregs>"

SEEDS = {
    "fuzz_modem": {
        "data_part": b"\x00" + data_answer(b"AB\x00CD"),
        "lead_in": b"\x00xx" + data_answer(b"abc"),
        "error12": b"\x00" + status(b"ERROR 12: full") + b"trailing",
        "busy": b"\x00" + status(b"BUSY"),
        "password": b"\x00" + status(b"Enter password!"),
        "lower_ok_empty": b"\x00" + data_answer(b"", b"ok"),
        "broken_eop1": b"\x00\r\nOK\rA",
        "late_first_byte": b"\x00" + delay(2500) + data_answer(b"x"),
        "ping": b"\x01" + status(b"OK"),
        "set_time": b"\x02" + status(b"OK"),
        "login_ok": b"\x03" + data_answer(b""),
        "login_refused": b"\x03" + status(b"ERROR 3: bad password"),
        "xml_zregs": b"\x04" + data_answer(ZREGS),
        "xml_broken": b"\x04" + data_answer(b"<zregs><status>1</stat"),
        "xcmd": b"\x05" + data_answer(XREGS),
        "autoconnect_third": b"\x06" + NEXT + NEXT + status(b"OK"),
        "autoconnect_password": b"\x06" + status(b"Enter password!"),
        "wait_ready": b"\x07" + status(b"BUSY") + NEXT + status(b"BUSY") + NEXT + status(b"OK"),
    },
    "fuzz_binary": {
        # op 0, type 1, command 0x2C; op byte 3: type 2; 0x80: status command.
        "type1_answer": b"\x00\x05" + frame(0x2C, bytes(range(8))),
        "type2_answer": b"\x03\x0a" + frame(0x2C, b"\x01\x02\x03", frame_no=11),
        "garbage_first": b"\x00\x05\x01\x02\x03" + frame(0x2C, b"\x10"),
        "busy_then_answer": b"\x00\x05" + frame(0x71, b"") + NEXT + frame(0x2C, b"\x00\x01"),
        "checksum_error": b"\x00\x05" + frame(0x2C, b"\x01")[:-1] + b"\x00",
        "late_answer": b"\x00\x05" + delay(6000) + frame(0x2C, b""),
        "no_paper": b"\x00\x05" + frame(0x6F, b""),
        "frame_wrap": b"\x03\xff" + frame(0x2C, b"", frame_no=1),
        "status_ready": b"\x01\x00" + frame(0x70, b""),
        "status_error_code": b"\x01\x00" + frame(0x6F, b"\x13"),
        "status_ram_reset_t2": b"\x04\x00" + frame(0x7E, b"", frame_no=77),
        "status_t1_r": b"\x01\x00" + frame(0x72, b"\x01\x02"),
        "wait_busy_ready": b"\x02\x00" + frame(0x71, b"") + NEXT + NEXT + frame(0x70, b""),
    },
    "fuzz_klen": {
        "empty": klen_stream([]),
        "one_block": klen_stream([b"line 1\r\nline 2\r\n"]),
        "straddling": klen_stream([b"abc\r", b"\ndef\r\nghi", b" end"]),
        "nul_in_block": klen_stream([b"ab\x00cd\r\n\x00ef\r\n"]),
        "cyrillic": klen_stream([cp("ФИСКАЛЕН БОН\r\nОБЩА СУМА 12.50\r\n")]),
        "lead_in": b"junk" + klen_stream([b"x\r\n"]),
        "refused": b"\r\nERROR 11: No data\r\n",
        "missing_cr": b"\r\n4\r\nabcdX\n0\r\n",
        "stall": b"\r\n6\r\nab" + delay(2500) + b"cd\r\n\r\n0\r\n",
    },
    "fuzz_linecutter": {
        "crlf": b"abc\r\ndef",
        "lfcr": b"abc\n\rdef",
        "cr_lf_split": b"abc\r\x00\ndef\r\n",
        "only_crlf": b"\r\n",
        "mixed": b"a\rb\nc\r\n\x00\r\x00\x00\nd\n\n\r\r",
    },
    "fuzz_identity": {
        "type_fpr": b"\x00\x00" + data_answer(b"FPR"),
        "type_lower": b"\x00\x00" + data_answer(b"ecr"),
        "klen_info": b"\x01\x00" + data_answer(b"125 01:03:2024 08.00.00,15:03:2024 18.30.00"),
        "klen_info_dots": b"\x01\x00" + data_answer(b"3 01.03.2024 08:00:00,29.02.2024 18:30:00"),
        "klen_info_zero": b"\x01\x00" + data_answer(b"0"),
        "info_p": b"\x02\x01" + frame(0x50, b"\x00\x01\x02\xa8\x00\x00\x00\x00" + cp("ECR 1000")),
        "info_fpr": b"\x02\x02" + frame(0x3C, b"\x00\x01\x02\x30" + cp("FP 550"), frame_no=1),
        "info_etr": b"\x02\x06" + data_answer(b"300") + NEXT + data_answer(cp("ЕКАФП")),
        "doc_count_ecr": b"\x03\x01" + frame(0x2C, b"\x00\x00\x00\x00\x01\x02\x00"),
        "doc_count_etr": b"\x03\x06" + data_answer(ZREGS) + NEXT + data_answer(XREGS),
        "fiscal_ecr": b"\x04\x01" + frame(0x66, b"\xff\xff\xff\xff\x00\x0c\xff\xff" + bytes(24)),
        "fiscal_etr": b"\x04\x06" + data_answer(ZREGS),
        "journal": b"\x05\x01" + frame(0x5A, b"\x00\x00\x01\x00\x00" + bytes([0x8f, 0x90]) + b"abc"),
        "clock_ecr": b"\x06\x01" + frame(0x53, b"\xff\xff"),
        "clock_etr": b"\x06\x06" + status(b"OK") + NEXT + status(b"OK"),
        "info_reads": b"\x07\x00" + NEXT.join(data_answer(v) for v in
                                             [b"DT123456", b"02123456", b"ME000001", b"M3", b"18.1902.0.1",
                                              b"284010000000000", b"89359000000000000000"]),
    },
    "fuzz_files": {
        "list": bytes([130]) + data_answer(b"/12 345\r\n/13 20\r\n 7 x\n"),
        "get_bank1": b"\x01" + data_answer(cp("oper,3,Иван\r\npass,12")),
        "get_bank2": b"\x01" + status(b"ERROR 2: no key") + NEXT + data_answer(b"flg,0001"),
        "put_both": b"\x02" + status(b"OK") + NEXT + NEXT + status(b"OK") + NEXT + status(b"OK") + NEXT + NEXT
                    + status(b"OK"),
        "put_refused": b"\x02" + status(b"OK") + NEXT + NEXT + status(b"ok"),
        "paymap_new": bytes([3 + 5 * 5]) + data_answer(b"18.1902.0.0") + NEXT + data_answer(b"3210"),
        "paymap_empty": bytes([3 + 5 * 10]) + data_answer(b"18.1902") + NEXT + data_answer(b""),
        "paymap_old": bytes([3 + 5 * 2]) + data_answer(b"18.1901.9.9") + NEXT + data_answer(b"7") + NEXT
                      + data_answer(b"300"),
        "write_paymap_new": bytes([4 + 5 * 3]) + data_answer(b"18.1902.0.0") + NEXT + status(b"OK") + NEXT + NEXT
                            + status(b"OK") + NEXT + status(b"OK") + NEXT + NEXT + status(b"OK"),
    },
    "fuzz_records": {
        "plu": b"\x03\x13" + cp("plu,17,Хляб^x2c; бял\r\nbar,111,222\r\nprc,1.2,2\r\ndep,3,1\r\nflg,0021,0\r\n"),
        "plu_missing_tax": b"\x03\x07" + cp("plu,5,A\r\nprc,1.5"),
        "department": b"\x01\x07" + cp("dep,5,Dep^amp;1\r\nprc,12.5,2\r\nflg,0008,2,-1,4\r\n"),
        "department_bad_flags": b"\x01\x07" + cp("flg,,0"),
        "payment": b"\x02\x05" + cp("pay,3,X\r\nrate,1.500\r\nflg,00000001\r\n"),
        "payment_mismatch": b"\x02\x05" + cp("pay,5,X"),
        "payment_default": b"\x02\x06" + b"",
        "cashier": b"\x00\x05" + cp("oper,3,Иван\r\npass,1234\r\nFLG,0003\r\n"),
        "customer": b"\x04\x09" + cp("client,7,,Иван\r\neik,123456789\r\nadr,,ул. 1\r\nmol,Петров\r\n"),
        "escapes": b"\x05\x00" + cp("a,b&d<>\r\n^lt;^foo;^;a^b x^y,z;w ^AMP;"),
    },
    "fuzz_nraxml": {
        "rows": b'<?xml version="1.0" encoding="windows-1251"?><ROWS>' + b"".join(
            b"<ROW%d>" % i + cp("Ред %d <&> \"x\"" % i).replace(b"&", b"&amp;").replace(b"<", b"&lt;")
            .replace(b">", b"&gt;") + b"</ROW%d>" % i for i in range(10)) + b"</ROWS>",
        "empty_rows": b'<?xml version="1.0"?>\r\n<ROWS><ROW0/><ROW1></ROW1></ROWS>\r\n',
        "lower_root": b"<rows><ROW0>a</ROW0></rows>",
        "odd_children": b"<ROWS>t<!--c--><row3>x</row3><ROW10>y</ROW10><ROW4>1</ROW4><ROW4>2</ROW4>"
                        b"<ROW5><b>z</b></ROW5></ROWS>",
        "truncated": b"<ROWS><ROW0>abc</RO",
    },
    "fuzz_inifile": {
        "device_data": cp("[DeviceInfo]\r\nType=6\r\nModel=ЕКАФП\r\n\r\n[PaymentTypes]\r\nNameLength=20\r\n"
                          "Version=1\r\nMaxCount=11\r\n0=1|ЛЕВА|1.000|0|1\r\n1=2|С ЧЕК|1.000|0|1\r\n\r\n"
                          "[Plues]\r\nNameLength=32\r\nVersion=1\r\nMaxCount=3\r\n0=1|Хляб|1.2|1|3|2|1|33|111,222\r\n"),
        "odd_lines": b"junk before\n[ a ]\r\nk = v = w\rno key line\n;comment\n[A]\n=empty\n[x]y]\n\x00after nul",
        "settings": b"[TfrmMain]\r\nComPort=0A1B2C\r\nLeft=10\r\n",
    },
    "fuzz_ddfile": {
        "all_sections": cp("[DeviceInfo]\r\nFD_Model=ECR 1000\r\nFD_Serial=DT123456\r\nGPRS_Version=18.1902.0.1\r\n"
                           "FD_LineLength=32\r\n\r\n[PaymentTypes]\r\nNameLength=20\r\nVersion=1\r\nMaxCount=11\r\n"
                           "0=1|0|ЛЕВА\r\n1=2|3|С ЧЕК\r\n\r\n[HeaderFooterLines]\r\nNameLength=40\r\nVersion=0\r\n"
                           "MaxCount=0\r\n0=1||ЗАГЛАВИЕ\r\n\r\n[Cashiers]\r\nNameLength=20\r\nVersion=1\r\n"
                           "MaxCount=0\r\n0=1|0000|ИВАН|0003\r\n\r\n[Departments]\r\nNameLength=20\r\nVersion=1\r\n"
                           "MaxCount=10\r\n0=1|ХЛЯБ|120|1|2|1|0|0|0008|1|2\r\n\r\n[YesNoParameters]\r\n0=YES\r\n"
                           "1=NO\r\n\r\n[Plues]\r\nNameLength=32\r\nVersion=1\r\nMaxCount=2600\r\n"
                           "0=17|Хляб|120|1|3|2|1|0021|0|0|0|x|111,222|1|\r\n\r\n[Customers]\r\nNameLength=50\r\n"
                           "Version=1\r\nMaxCount=40000\r\n0=7|Фирма|123456789||ул. 1||Петров\r\n"),
        "binary_plues": cp("[Plues]\r\nNameLength=18\r\nVersion=0\r\nMaxCount=2000000000\r\n0=1|A|1|1|1|1|1|0\r\n"
                           "1=2|B|-5|99|0|9|0|zz\r\n3=4|C|1|1|1|1|1|0\r\n"),
        "bad_number": cp("[Departments]\r\nVersion=1\r\n0=x|ХЛЯБ|12.50\r\n"),
    },
    "fuzz_versions": {
        "newer": b"1.2.3.4\x001.2.4.0",
        "threshold": b"18.1810.0.0\x0018.1902.5.1",
        "short": b"1.2\x001.2.0.0",
        "letters": b"ab2.5c\x00",
        "huge_part": b"1.99999999999.3\x001.0.3",
    },
}


# The whole job reads the same streams.
SEEDS["fuzz_klenjob"] = dict(SEEDS["fuzz_klen"])


def main():
    for target, seeds in SEEDS.items():
        # The folder also keeps the inputs of the long runs (named by their
        # SHA-1) and the regression inputs: only the named seeds are rewritten.
        d = os.path.join(CORPUS, target)
        os.makedirs(d, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)
    print("seeds written to", CORPUS)


if __name__ == "__main__":
    main()
