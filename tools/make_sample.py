#!/usr/bin/env python3
"""Writes samples/sample.txt: the bundled sample, Shift JIS with CR LF line ends.

It is written for ruvel and is not edited by hand; change the text here and run the script.
Two lines are made to measure: one of exactly 80 columns and one longer than 80.
"""
import pathlib

LINES = """\
ruvel サンプル文書 ― シフトJISのテキストを、あの画面のままに
================================================================
この文書は ruvel の見本です。一行ずつ、８×１６と１６×１６のビットマップで
描かれます。漢字・ひらがな・カタカナ・ＡＳＣＩＩ、そして半角ｶﾀｶﾅも混ざります。

■ キーの使い方
  Enter ……… もう一行だけ進む
  Ctrl-C …… 終わる
  その他のキー … 次の１５行へ進む

■ 半角カタカナの行
ｺﾝﾆﾁﾊ｡ｺﾚﾊ ﾊﾝｶｸ ｶﾀｶﾅ ﾉ ｷﾞｮｳ ﾃﾞｽ｡ ﾃﾞﾝｼﾝ ﾃﾞ ｵｸｯﾀ ﾌﾞﾝｼｮｳ ﾉ ﾖｳﾆ ﾐｴﾏｽｶ?

■ ASCII の行
The quick brown fox jumps over the lazy dog. 0123456789 !"#$%&'()*+,-./:;<=>?
A backslash shows as a yen sign: C:\\DOS\\README.TXT (0x5C is \\ in JIS X 0201)

■ ちょうど８０桁の行（次の行がそれです。その下に空行がひとつ入ります）
{EXACT80}
■ ８０桁を超える行（右端で折り返します）
{LONG}

■ いろは歌
いろはにほへと　ちりぬるを
わかよたれそ　　つねならむ
うゐのおくやま　けふこえて
あさきゆめみし　ゑひもせす

■ 五十音
あいうえお　かきくけこ　さしすせそ　たちつてと　なにぬねの
はひふへほ　まみむめも　やゆよ　　　らりるれろ　わをん
アイウエオ　カキクケコ　サシスセソ　タチツテト　ナニヌネノ
ｱｲｳｴｵ ｶｷｸｹｺ ｻｼｽｾｿ ﾀﾁﾂﾃﾄ ﾅﾆﾇﾈﾉ ﾊﾋﾌﾍﾎ ﾏﾐﾑﾒﾓ ﾔﾕﾖ ﾗﾘﾙﾚﾛ ﾜｦﾝ

■ 記号と罫線
┌─────┬─────┐　○●◎△▲▽▼□■◇◆
│　東　雲　│　ﾋﾞｯﾄﾏｯﾌﾟ　│　★☆※〒→←↑↓
└─────┴─────┘　±×÷＝≠≦≧∞∴♂♀

■ 漢字の見本
春眠暁を覚えず、処処啼鳥を聞く。夜来風雨の声、花落つること知る多少。
国破れて山河在り、城春にして草木深し。時に感じては花にも涙を濺ぎ、
別れを恨んでは鳥にも心を驚かす。

■ 終わりに
最後のページは、キーが押されるまで画面に残ります。
それまでの画面の上に描き、消しはしません。それが、あの機械のやり方でした。
ここまで読んでくださって、ありがとうございました。
おしまい。"""


def columns(text):
    # A character takes as many columns as it has bytes in Shift JIS.
    return len(text.encode("shift_jis"))


def main():
    exact = "一行がちょうど八十桁になるように書いた行です。ここで右端にぴったり届きます。"
    exact += "." * (80 - columns(exact))
    long = ("この行は八十桁より長いので、画面の右端で次の行へ折り返されます。"
            "折り返しは一時停止を数えません。ASCII words wrap too, mid-word.")
    text = LINES.replace("{EXACT80}", exact).replace("{LONG}", long)
    lines = text.split("\n")
    assert columns(exact) == 80, columns(exact)
    assert columns(long) > 80
    for line in lines:
        if line not in (exact, long):
            assert columns(line) < 80, (columns(line), line)
    out = pathlib.Path(__file__).resolve().parent.parent / "samples" / "sample.txt"
    out.write_bytes(("\r\n".join(lines) + "\r\n").encode("shift_jis"))
    print(f"{out}: {len(lines)} lines")


if __name__ == "__main__":
    main()
