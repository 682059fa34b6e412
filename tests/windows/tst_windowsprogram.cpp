// SPDX-License-Identifier: GPL-3.0-or-later
// The program's window over the real Windows memory services, in a real display: its size is
// fixed, its figures are those of GlobalMemoryStatusEx, and keys that the system sends reach
// it as they would from a keyboard.
#include <windows.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <memory>

#include "Controls.h"
#include "NothingFreeServices.h"
#include "TextServices.h"
#include "Twips.h"
#include "createMemoryServices.h"
#include "frmTessik.h"

namespace {

// Presses and releases keys through the system's input queue, as a keyboard does: held
// modifiers first, the key, then all released in reverse.
void sendKeys(std::initializer_list<WORD> held, WORD key) {
    std::vector<INPUT> inputs;
    const auto add = [&inputs](WORD virtualKey, bool up) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = virtualKey;
        input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        inputs.push_back(input);
    };
    for (const WORD modifier : held) {
        add(modifier, false);
    }
    add(key, false);
    add(key, true);
    for (auto modifier = std::rbegin(held); modifier != std::rend(held); ++modifier) {
        add(*modifier, true);
    }
    SendInput(UINT(inputs.size()), inputs.data(), sizeof(INPUT));
    QTest::qWait(50);
}

QString bytesText(std::uint64_t value) {
    return groupedNumberText(value) + QStringLiteral(" Bytes");
}

}  // namespace

class tst_WindowsProgram : public QObject {
    Q_OBJECT

private slots:
    void windowHasItsFixedSize();
    void figuresAreThoseOfGlobalMemoryStatusEx();
    void keysReachTheWindow();
};

void tst_WindowsProgram::windowHasItsFixedSize() {
    const auto services = createMemoryServices();
    frmTessik window(*services);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.windowTitle(), QString("Memory status"));
    QCOMPARE(window.size(), QSize(twipsToPixels(4890), twipsToPixels(4740)));
    // Windows' own idea of the window: no sizing border, no maximize box.
    const auto style = GetWindowLongW(reinterpret_cast<HWND>(window.winId()), GWL_STYLE);
    QVERIFY(!(style & WS_THICKFRAME));
    QVERIFY(!(style & WS_MAXIMIZEBOX));
    QVERIFY(style & WS_MINIMIZEBOX);
}

void tst_WindowsProgram::figuresAreThoseOfGlobalMemoryStatusEx() {
    const auto services = createMemoryServices();
    frmTessik window(*services);
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    QVERIFY(GlobalMemoryStatusEx(&status));
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    const auto text = [&window](int row) {
        return control<QLabel>(window, QString("lblTessik_%1").arg(row))->text();
    };
    QCOMPARE(text(1), bytesText(status.ullTotalPhys));
    QCOMPARE(text(3), bytesText(status.ullTotalPageFile));
    QCOMPARE(text(5), bytesText(status.ullTotalVirtual));
    QCOMPARE(text(7), bytesText(info.dwAllocationGranularity));
    // The free figures move on between the two reads; they agree within 64 MiB.
    const auto figure = [&text](int row) {
        QString digits = text(row);
        digits.remove(QRegularExpression("[^0-9]"));
        return digits.toULongLong();
    };
    constexpr std::uint64_t tolerance = 64ull << 20;
    QVERIFY(qAbs(qint64(figure(2) - status.ullAvailPhys)) < qint64(tolerance));
    QVERIFY(qAbs(qint64(figure(4) - status.ullAvailPageFile)) < qint64(tolerance));
    QVERIFY(qAbs(qint64(figure(6) - status.ullAvailVirtual)) < qint64(tolerance));
    QVERIFY(qAbs(int(figure(0)) - int(status.dwMemoryLoad)) <= 1);
}

void tst_WindowsProgram::keysReachTheWindow() {
    // Nothing counted as free, so that a request of a few MB goes to the real services.
    NothingFreeServices services;
    frmTessik window(services);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    SetForegroundWindow(reinterpret_cast<HWND>(window.winId()));
    auto* txtMB = control<QLineEdit>(window, "txtMB");
    const auto* message = control<QLabel>(window, "lblCantFree");

    sendKeys({VK_MENU}, 'A');
    QTRY_VERIFY(txtMB->hasFocus());
    sendKeys({}, '4');
    QTRY_COMPARE(txtMB->text(), QString("4"));  // the access key selected what was there
    sendKeys({}, VK_RETURN);
    QTRY_COMPARE(control<QLabel>(window, "lblPages")->text(), groupedNumberText((4 << 20) / 65536));
    QVERIFY(message->isHidden());
    QVERIFY(!control<QLabel>(window, "lblBaseAddr")->text().isEmpty());

    sendKeys({VK_CONTROL}, 'A');
    sendKeys({}, '0');
    QTRY_COMPARE(txtMB->text(), QString("0"));
    sendKeys({}, VK_RETURN);
    QTRY_VERIFY(message->isVisible());
    QCOMPARE(message->text(), QString("Not a valid positive number"));
}

QTEST_MAIN(tst_WindowsProgram)
#include "tst_windowsprogram.moc"
