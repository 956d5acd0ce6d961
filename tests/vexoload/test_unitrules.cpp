/*
 * Checks vexoload's text rules for unit answers, firmware paths, addresses, configuration names
 * and configuration files. Each *_data slot declares named columns and adds rows; QTest then runs
 * the slot of the same name once per row, where QFETCH takes that row's values and QCOMPARE checks
 * one call. A failing row is reported by its newRow name, and addresses is the one slot without a
 * table. No window is needed, so QTEST_GUILESS_MAIN runs the test under a QCoreApplication.
 */
#include "unitrules.h"

#include <QTest>

using namespace vexoload;

class TestUnitRules : public QObject {
    Q_OBJECT

private slots:
    void cpuCardText_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("cell");
        // Expected cuts: from "KX", six characters ("KX1234 rev B" gives "KX1234"); from "KW",
        // seven ("CPU KW-719-A" gives "KW-719-"). Fewer remaining characters are kept as they are
        // ("card KX7" gives "KX7"). With both prefixes present, the KX cut is expected even when
        // KW comes first, and lower-case "kx" or text without a prefix comes back unchanged.
        QTest::newRow("KX cut to 6") << "KX1234 rev B"
                                     << "KX1234";
        QTest::newRow("KW cut to 7") << "CPU KW-719-A"
                                     << "KW-719-";
        QTest::newRow("neither prefix") << "719"
                                        << "719";
        QTest::newRow("both prefixes cut at KX") << "KW-720 KX7190"
                                                 << "KX7190";
        QTest::newRow("KX near the end") << "card KX7"
                                         << "KX7";
        QTest::newRow("lower case kx is no prefix") << "kx1234 rev"
                                                    << "kx1234 rev";
        QTest::newRow("empty") << ""
                               << "";
    }
    void cpuCardText()
    {
        QFETCH(QString, answer);
        QFETCH(QString, cell);
        QCOMPARE(vexoload::cpuCardText(answer), cell);
    }

    void compatibility_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("card");
        QTest::addColumn<bool>("compatible");
        // The rows tie file kinds to card numbers. A ".hex" in any case anywhere in the path, even
        // "a.hex.d/prog.h86", accepts 718 and refuses 712; ".h86" accepts 712 and refuses 718. Any
        // other path accepts 719 and 720 but not 718, and an empty card is never compatible.
        QTest::newRow("HEX upper case takes 718") << "D:/fw/CARD.HEX"
                                                  << "KX7180" << true;
        QTest::newRow("HEX refuses 712") << "D:/fw/CARD.HEX"
                                         << "KX7120" << false;
        QTest::newRow("h86 takes 712") << "D:/fw/app.h86"
                                       << "KX7120" << true;
        QTest::newRow("h86 refuses 718") << "D:/fw/app.h86"
                                         << "KX7180" << false;
        QTest::newRow(".hex anywhere in the path wins") << "D:/a.hex.d/prog.h86"
                                                        << "KX7180" << true;
        QTest::newRow(".hex anywhere refuses 712") << "D:/a.hex.d/prog.h86"
                                                   << "KX7120" << false;
        QTest::newRow("other takes 719") << "D:/fw/update.bin"
                                         << "KW-719-" << true;
        QTest::newRow("other takes 720") << "D:/fw/update.bin"
                                         << "KX7201" << true;
        QTest::newRow("other refuses 718") << "D:/fw/update.bin"
                                           << "KX7180" << false;
        QTest::newRow("no suffix takes 720") << "/tmp/image"
                                             << "720" << true;
        QTest::newRow("empty card") << "/tmp/image"
                                    << "" << false;
    }
    void compatibility()
    {
        QFETCH(QString, path);
        QFETCH(QString, card);
        QFETCH(bool, compatible);
        // compatibleCards gives the cards accepted for a path, and isCompatible matches the card
        // cell against them, so each row tests both calls together.
        QCOMPARE(isCompatible(card, compatibleCards(path)), compatible);
    }

    void cleanCellText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("cell");
        // Quotes are removed wherever they stand, and runs of blanks or tabs shrink to one blank
        // with none at either end: "  KX  7180\t rev " gives "KX 7180 rev".
        QTest::newRow("quoted") << "\"1.2.3\""
                                << "1.2.3";
        QTest::newRow("blanks") << "  KX  7180\t rev "
                                << "KX 7180 rev";
        QTest::newRow("inner quotes") << "a\"b\"c"
                                      << "abc";
    }
    void cleanCellText()
    {
        QFETCH(QString, text);
        QFETCH(QString, cell);
        QCOMPARE(vexoload::cleanCellText(text), cell);
    }

    void addresses()
    {
        QCOMPARE(lastAddressField("192.168.150.123"), QString("123"));
        QCOMPARE(lastAddressField("10.0.0.5"), QString("5"));
        QCOMPARE(completeTcpAddress("192.168.150.7", "123"), QString("192.168.150.123"));
        QCOMPARE(completeTcpAddress("10.0.0.1", "42"), QString("10.0.0.42"));
    }

    void configBaseName_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("name");
        // Port and address join with "_". A ":" in the port becomes "_", each "::" in the address
        // becomes ".", and "/" becomes "_", so "a/../b" turns into "a_.._b" and the name stays one
        // path component.
        QTest::newRow("tcp") << "TCP"
                             << "192.168.150.123"
                             << "TCP_192.168.150.123";
        QTest::newRow("gpib through visa") << "GPIB0:AG"
                                           << "5"
                                           << "GPIB0_AG_5";
        QTest::newRow("visa resource") << "VISA"
                                       << "TCPIP0::10.1.1.7::INSTR"
                                       << "VISA_TCPIP0.10.1.1.7.INSTR";
        QTest::newRow("serial") << "COM3"
                                << "1A"
                                << "COM3_1A";
        QTest::newRow("slash stays in the folder") << "VISA"
                                                   << "USB0::0x0483::a/../b::INSTR"
                                                   << "VISA_USB0.0x0483.a_.._b.INSTR";
    }
    void configBaseName()
    {
        QFETCH(QString, port);
        QFETCH(QString, address);
        QFETCH(QString, name);
        QCOMPARE(vexoload::configBaseName(port, address), name);
    }

    void splitConfigLines_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("lines");
        QStringList abc{"a 1", "b 2", "c 3"};
        // LF, CR, CR LF and LF CR all end a line. Empty lines are dropped, and leading or trailing
        // blanks stay.
        QTest::newRow("LF") << QByteArray("a 1\nb 2\nc 3\n") << abc;
        QTest::newRow("CR LF") << QByteArray("a 1\r\nb 2\r\nc 3\r\n") << abc;
        QTest::newRow("LF CR") << QByteArray("a 1\n\rb 2\n\rc 3") << abc;
        QTest::newRow("CR") << QByteArray("a 1\rb 2\rc 3") << abc;
        QTest::newRow("mixed with blank lines") << QByteArray("\n\na 1\r\n\r\nb 2\r\rc 3\n\n") << abc;
        // The length is given because the literal alone would stop at its NUL: "a 1\nb 2" is 7
        // bytes, the NUL is the 8th, and "c 3\n" makes the last 4 of 12. Everything from the NUL
        // on is ignored, so content starting with NUL gives no lines.
        QTest::newRow("cut at NUL") << QByteArray("a 1\nb 2\0c 3\n", 12) << QStringList{"a 1", "b 2"};
        QTest::newRow("starts with NUL") << QByteArray("\0a 1\n", 5) << QStringList{};
        QTest::newRow("empty") << QByteArray() << QStringList{};
        QTest::newRow("spaces kept") << QByteArray("  lead\ntrail  \n") << QStringList{"  lead", "trail  "};
        // Byte 0xE9 must be decoded as Latin-1, as the expected QString::fromLatin1 shows.
        QTest::newRow("Latin-1 bytes")
            << QByteArray("name \"caf\xe9\"\n") << QStringList{QString::fromLatin1("name \"caf\xe9\"")};
    }
    void splitConfigLines()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, lines);
        QCOMPARE(vexoload::splitConfigLines(content), lines);
    }

    void errorCode_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("code");
        // The code is the signed integer before the first comma, or the whole answer when there is
        // no comma. A leading "+" is accepted, and text that is not a number gives 0.
        QTest::newRow("no error") << "0,\"No error\"" << 0;
        QTest::newRow("negative") << "-113,\"Undefined header\"" << -113;
        QTest::newRow("plus sign") << "+5,\"x\"" << 5;
        QTest::newRow("no comma") << "12" << 12;
        QTest::newRow("no number") << "abc,def" << 0;
    }
    void errorCode()
    {
        QFETCH(QString, answer);
        QFETCH(int, code);
        QCOMPARE(vexoload::errorCode(answer), code);
    }
};

QTEST_GUILESS_MAIN(TestUnitRules)
#include "test_unitrules.moc"
