// SPDX-License-Identifier: GPL-3.0-or-later
#include <QTest>
#include <limits>

#include "TextServices.h"

// Data-driven checks of groupedNumberText and textToInt32. Each test slot draws its rows from the
// matching _data slot, which QTest runs first.
class tst_TextServices : public QObject {
    Q_OBJECT

private slots:
    void groupedNumberText_data();
    void groupedNumberText();
    void unsignedBeyondTheSignedRange();
    void textToInt32_data();
    void textToInt32();
};

// The rows cover zero, numbers too short for a separator, where the minus sits, both 64-bit
// extremes, and separators that are not a comma.
void tst_TextServices::groupedNumberText_data() {
    QTest::addColumn<qint64>("value");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("expected");

    const QString nbsp(QChar(0x00A0));
    // groupedDigits returns the empty text for a magnitude of 0, so there is neither a "0" nor a
    // sign.
    QTest::newRow("zero is empty") << qint64(0) << ","
                                   << "";
    QTest::newRow("one digit") << qint64(7) << ","
                               << "7";
    // A separator goes before digit i only when i > 0 and (size - i) % 3 == 0. For "100" the size
    // is 3, so the only such i is 0, and that one is excluded.
    QTest::newRow("three digits, no separator") << qint64(100) << ","
                                                << "100";
    QTest::newRow("granularity") << qint64(65536) << ","
                                 << "65,536";
    QTest::newRow("negative") << qint64(-4096) << ","
                              << "-4,096";
    // The minus is put in front of the digits and is not counted among them, so -999 still gets no
    // separator.
    QTest::newRow("negative three digits") << qint64(-999) << ","
                                           << "-999";
    QTest::newRow("largest 32-bit") << qint64(2147483647) << ","
                                    << "2,147,483,647";
    QTest::newRow("16 GiB") << qint64(17179869184) << ","
                            << "17,179,869,184";
    QTest::newRow("dot") << qint64(1234567) << "."
                         << "1.234.567";
    // The separator is any text, not one ASCII character. Its length is also used when the
    // result's capacity is reserved.
    QTest::newRow("no-break space") << qint64(1234567) << nbsp << "1" + nbsp + "234" + nbsp + "567";
    QTest::newRow("largest 64-bit") << std::numeric_limits<qint64>::max() << ","
                                    << "9,223,372,036,854,775,807";
    // The smallest value has no positive qint64 counterpart. The template casts it to uint64 and
    // takes 0 - magnitude, which gives 9,223,372,036,854,775,808.
    QTest::newRow("smallest 64-bit") << std::numeric_limits<qint64>::min() << ","
                                     << "-9,223,372,036,854,775,808";
}

// Unsigned values take the template's other branch. The largest quint64 cannot be carried in the
// qint64 column, so it is checked here directly, as is an unsigned zero.
void tst_TextServices::unsignedBeyondTheSignedRange() {
    QCOMPARE(::groupedNumberText(std::numeric_limits<quint64>::max(), u","),
             QString("18,446,744,073,709,551,615"));
    QCOMPARE(::groupedNumberText(std::uint64_t(0), u","), QString());
}

void tst_TextServices::groupedNumberText() {
    QFETCH(qint64, value);
    QFETCH(QString, separator);
    QFETCH(QString, expected);
    QCOMPARE(::groupedNumberText(value, separator), expected);
}

// The rows cover the accepted forms, the exact 32-bit bounds and one past them, and the many
// shapes that are rejected.
void tst_TextServices::textToInt32_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("converts");
    QTest::addColumn<int>("value");

    QTest::newRow("plain") << "1000" << true << 1000;
    QTest::newRow("leading zeros") << "007" << true << 7;
    QTest::newRow("plus") << "+12" << true << 12;
    QTest::newRow("minus") << "-2049" << true << -2049;
    // The sign is read first and the magnitude is 0, so -0 gives 0.
    QTest::newRow("minus zero") << "-0" << true << 0;
    // Only spaces and tabs are trimmed, and only at the two ends.
    QTest::newRow("spaces around") << "  42\t " << true << 42;
    QTest::newRow("largest") << "2147483647" << true << 2147483647;
    // A magnitude of 2147483648 equals the limit and is accepted only with a minus, which gives
    // the smallest int32.
    QTest::newRow("smallest") << "-2147483648" << true << std::numeric_limits<int>::min();
    // The same magnitude without a minus is refused by the check made after the loop.
    QTest::newRow("one beyond largest") << "2147483648" << false << 0;
    // Here the magnitude passes the limit inside the loop, at its last digit.
    QTest::newRow("one beyond smallest") << "-2147483649" << false << 0;
    // The loop stops at the first digit that takes the magnitude past 2^31, so the int64 never
    // overflows.
    QTest::newRow("far beyond 64 bits") << "99999999999999999999999" << false << 0;
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("spaces only") << "   " << false << 0;
    // Once the sign is stripped nothing is left, so begin == end.
    QTest::newRow("sign only") << "-" << false << 0;
    // Only one sign is stripped, and the second one fails the digit test.
    QTest::newRow("two signs") << "+-1" << false << 0;
    // A space after the sign is no longer at the edge, so it is not trimmed.
    QTest::newRow("space after sign") << "- 1" << false << 0;
    QTest::newRow("space inside") << "1 000" << false << 0;
    QTest::newRow("letters") << "abc" << false << 0;
    QTest::newRow("trailing letter") << "12a" << false << 0;
    QTest::newRow("fraction") << "1.5" << false << 0;
    QTest::newRow("group separator") << "1,000" << false << 0;
    QTest::newRow("exponent") << "1e3" << false << 0;
    QTest::newRow("hexadecimal") << "0x10" << false << 0;
    // Digits are tested by the UTF-16 code unit lying in '0'..'9', so digits from other scripts
    // are rejected.
    QTest::newRow("full-width digits") << QString::fromUtf16(u"\uFF11\uFF12") << false << 0;
    QTest::newRow("Arabic-Indic digits") << QString::fromUtf16(u"\u0661\u0662") << false << 0;
    // isBlank knows only U+0020 and tab.
    QTest::newRow("no-break space around") << QString::fromUtf16(u"\u00A012") << false << 0;
    // The length of 3 is passed explicitly, so the NUL stays inside the string instead of ending
    // it.
    QTest::newRow("NUL inside") << QString::fromUtf16(u"1\u00002", 3) << false << 0;
}

void tst_TextServices::textToInt32() {
    QFETCH(QString, text);
    QFETCH(bool, converts);
    QFETCH(int, value);
    const std::optional<std::int32_t> result = ::textToInt32(text);
    QCOMPARE(result.has_value(), converts);
    // The value is read only when a conversion is expected, because dereferencing an empty
    // optional is undefined.
    if (converts) {
        QCOMPARE(*result, value);
    }
}

QTEST_APPLESS_MAIN(tst_TextServices)
#include "tst_textservices.moc"
