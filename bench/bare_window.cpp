// SPDX-License-Identifier: GPL-3.0-or-later
// A bare Qt window with the same controls as the program's, and nothing behind them: what
// start-up and footprint cost without any of the program's own work.
#include <QApplication>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

// A fixed-size dialog laid out in pixels, with no layouts to compute at start-up.
int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QDialog window;
    window.setWindowTitle("Memory status");
    window.setFixedSize(326, 316);
    QFont font("Liberation Sans");
    font.setPixelSize(11);
    window.setFont(font);
    auto* statistics = new QGroupBox("Current memory statistics", &window);
    statistics->setGeometry(6, 9, 316, 193);
    for (int row = 0; row < 8; ++row) {
        // Rows 0 to 6 sit 17 px apart, from 21 down to 123. Row 7 drops to 141, leaving an 18 px
        // gap.
        const int top = row < 7 ? 21 + 17 * row : 141;
        (new QLabel("Percent memory load", statistics))->setGeometry(15, top, 151, 19);
        (new QLabel("140,737,488,351,232 Bytes", statistics))->setGeometry(171, top, 133, 19);
    }
    (new QLabel("&Display Refresh interval (msec)", statistics))->setGeometry(45, 162, 160, 19);
    (new QLineEdit("1000", statistics))->setGeometry(198, 162, 40, 19);
    auto* attempt = new QGroupBox("&Attempt to reach a target amount of free memory", &window);
    attempt->setGeometry(6, 213, 316, 94);
    (new QLineEdit("1", attempt))->setGeometry(15, 21, 31, 19);
    (new QLabel("MB", attempt))->setGeometry(51, 22, 19, 16);
    (new QPushButton("&Go!", attempt))->setGeometry(72, 19, 40, 22);
    (new QLabel(attempt))->hide();
    (new QProgressBar(attempt))->hide();
    (new QLabel("Memory Allocated:", attempt))->setGeometry(15, 48, 106, 13);
    // Five labels with no geometry: two spacer texts and three empty result fields.
    for (const char* text : {"", "Pages =", "", "Bytes at address", ""}) {
        new QLabel(text, attempt);
    }
    window.show();
    return app.exec();
}
