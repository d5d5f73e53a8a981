// Shows the controls of the application's theme side by side, so that a change of
// the colours or the style sheet can be judged at a glance: `zorvik-theme-preview`
// for the light theme, `zorvik-theme-preview --dark` for the dark one.
#include "app.h"
#include "core/state/provider_container.h"
#include "core/theme/app_theme.h"
#include "core/ui/app_bar.h"
#include "core/ui/material_icons.h"
#include "core/ui/navigator.h"
#include "features/messages/message_log_page.h"
#include "features/messages/show_app_message.h"
#include "l10n/localization_scope.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace zorvik;

namespace {

// Makes a label that carries the text style name as the dynamic property "textStyle", plus a
// "tone" property only when a non-null tone is given; a style sheet can match either with an
// attribute selector, and both are set before the label is first shown and polished.
QLabel* label(const QString& text, const char* style, QWidget* parent, const char* tone = nullptr) {
    auto* l = new QLabel(text, parent);
    l->setProperty("textStyle", QString::fromLatin1(style));
    if (tone) l->setProperty("tone", QString::fromLatin1(tone));
    return l;
}

// Builds the whole preview page with no parent, so ownership passes to whoever takes it; every
// control inside is parented to the page, its body or the card.
QWidget* gallery() {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Nothing in this file connects to the two bar actions, so they are there only to show how the
    // bar's buttons look.
    auto* bar = new AppBar(QStringLiteral("Theme"), page);
    bar->addAction(QStringLiteral("sync"), QStringLiteral("Fetch"), QStringLiteral("fetch"));
    bar->addAction(QStringLiteral("history"), QStringLiteral("Messages"), QStringLiteral("messages"));
    column->addWidget(bar);

    auto* body = new QWidget(page);
    auto* grid = new QGridLayout(body);
    grid->setContentsMargins(24, 20, 24, 20);
    grid->setHorizontalSpacing(32);
    grid->setVerticalSpacing(14);
    // Stretch factor 1 gives the body all extra height, so the bar keeps its own height when the
    // window grows.
    column->addWidget(body, 1);

    auto* left = new QVBoxLayout;
    left->setSpacing(12);
    left->addWidget(label(QStringLiteral("Clone repository"), "titleMedium", body));
    left->addWidget(label(QStringLiteral("Repository address"), "labelMedium", body, "variant"));
    auto* url = new QLineEdit(body);
    url->setPlaceholderText(QStringLiteral("https://github.com/owner/name.git"));
    left->addWidget(url);
    // A filled line edit with the "error" property shows the error look next to the plain empty
    // field above it, with its message label in the "error" tone just below.
    auto* wrong = new QLineEdit(QStringLiteral("feature//broken"), body);
    wrong->setProperty("error", true);
    left->addWidget(wrong);
    left->addWidget(label(QStringLiteral("“feature//broken” is not a valid branch name."), "bodySmall", body, "error"));
    auto* message = new QPlainTextEdit(body);
    message->setPlaceholderText(QStringLiteral("Commit message"));
    message->setFixedHeight(90);
    left->addWidget(message);
    auto* combo = new QComboBox(body);
    combo->addItems({QStringLiteral("Merge"), QStringLiteral("Rebase"), QStringLiteral("Fast-forward only")});
    left->addWidget(combo);
    auto* check = new QCheckBox(QStringLiteral("Amend the last commit"), body);
    check->setChecked(true);
    left->addWidget(check);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* filled = new QPushButton(QStringLiteral("Clone"), body);
    auto* tonal = new QPushButton(QStringLiteral("Fetch all"), body);
    tonal->setProperty("variant", QStringLiteral("tonal"));
    auto* outlined = new QPushButton(QStringLiteral("Cancel"), body);
    outlined->setProperty("variant", QStringLiteral("outlined"));
    auto* text = new QPushButton(QStringLiteral("Details"), body);
    text->setProperty("variant", QStringLiteral("text"));
    auto* danger = new QPushButton(QStringLiteral("Delete"), body);
    danger->setProperty("variant", QStringLiteral("danger"));
    auto* disabled = new QPushButton(QStringLiteral("Push"), body);
    disabled->setEnabled(false);
    // The disabled "Push" button comes last, so each of the other five variants can be compared
    // with it in one row.
    for (auto* b : {filled, tonal, outlined, text, danger, disabled}) buttons->addWidget(b);
    buttons->addStretch(1);
    left->addLayout(buttons);
    auto* chips = new QHBoxLayout;
    chips->setSpacing(8);
    // Each chip is a checkable push button marked with the "chip" property; three are enough to
    // compare the checked chip with unchecked ones.
    for (const char* name : {"main", "origin/main", "v1.2.0"}) {
        auto* chip = new QPushButton(QString::fromLatin1(name), body);
        chip->setProperty("chip", true);
        chip->setCheckable(true);
        chips->addWidget(chip);
    }
    // Item 0 is the "main" chip, because the stretch is appended only afterwards; the cast holds
    // since all three items added above are push buttons.
    chips->itemAt(0)->widget()->setProperty("checked", true);
    static_cast<QPushButton*>(chips->itemAt(0)->widget())->setChecked(true);
    chips->addStretch(1);
    left->addLayout(chips);
    auto* progress = new QProgressBar(body);
    progress->setValue(62);
    progress->setTextVisible(false);
    left->addWidget(progress);
    // The trailing stretch keeps the left column packed at the top instead of spreading its rows
    // over the grid cell's height.
    left->addStretch(1);
    grid->addLayout(left, 0, 0);

    auto* right = new QVBoxLayout;
    right->setSpacing(12);
    // The card gets its own layout, so its title, subtitle and right-aligned "Open" button sit
    // inside the card's margins rather than in the column.
    auto* card = new QFrame(body);
    card->setProperty("card", true);
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(16, 14, 16, 14);
    cardColumn->addWidget(label(QStringLiteral("zorvik-desktop"), "titleMedium", card));
    cardColumn->addWidget(label(QStringLiteral("github.com/zorvik/zorvik-desktop · main · 2 ahead"), "bodySmall", card, "variant"));
    auto* cardButtons = new QHBoxLayout;
    cardButtons->addStretch(1);
    auto* open = new QPushButton(QStringLiteral("Open"), card);
    open->setProperty("variant", QStringLiteral("tonal"));
    cardButtons->addWidget(open);
    cardColumn->addLayout(cardButtons);
    right->addWidget(card);
    auto* list = new QListWidget(body);
    for (const char* row : {"src/app.cpp", "src/core/theme/app_theme.cpp", "README.md", "tests/app_test.cpp"}) {
        list->addItem(new QListWidgetItem(MaterialIcons::icon(QStringLiteral("description")), QString::fromLatin1(row)));
    }
    // Row 1 is selected so the list shows a selected row among unselected ones.
    list->setCurrentRow(1);
    list->setFixedHeight(170);
    right->addWidget(list);
    auto* divider = new QFrame(body);
    divider->setProperty("divider", true);
    right->addWidget(divider);
    right->addWidget(label(QStringLiteral("Body large 14.5"), "bodyLarge", body));
    right->addWidget(label(QStringLiteral("Body medium 13.5 — the default text"), "bodyMedium", body));
    right->addWidget(label(QStringLiteral("Label small 11.5 · subdued"), "labelSmall", body, "variant"));
    right->addStretch(1);
    grid->addLayout(right, 0, 1);
    // Equal stretch on both columns splits the body's width evenly between the form controls and
    // the card, list and type samples.
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    return page;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    // Both flags are matched anywhere in the argument list, so their order does not matter;
    // without "--dark" the light theme is used.
    const bool dark = application.arguments().contains(QStringLiteral("--dark"));
    const bool log = application.arguments().contains(QStringLiteral("--log"));
    // The theme is applied to the application before any window or widget is created.
    AppTheme::apply(application, AppTheme::cached(dark));

    ProviderContainer container;
    QMainWindow window;
    container.attachTo(&window);
    // Forces an English locale regardless of the system's; the scope is owned by the window
    // through its parent and is not kept in a variable.
    new LocalizationScope(&window, QLocale(QStringLiteral("en")));
    auto* navigator = new Navigator(&window);
    window.setCentralWidget(navigator);
    // On a screen smaller than the gallery, it scrolls instead of running off screen.
    auto* scroll = new QScrollArea;
    // A resizable scroll area stretches the gallery to fill the viewport and scrolls only when the
    // viewport is smaller than the gallery's minimum size.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(gallery());
    navigator->setRoot(scroll);
    // Opens at the application window's size where the screen has room, within a
    // smaller screen (and a usual window frame) otherwise.
    const QSize wanted(1280, 720);
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), wanted);
    // For a 1366×728 available area: 1366−4 by 728−34 is 1362×694, bounded to 1280×694. With no
    // primary screen, the 1280×720 fallback gives 1276×686. The 1×1 floor keeps the size valid on
    // an area smaller than the margins.
    const QSize size = wanted.boundedTo(available.size() - QSize(4, 34)).expandedTo(QSize(1, 1));
    // The (2, 32) offset matches the subtracted margins: 2 on each side horizontally, 32 at the
    // top and 2 at the bottom.
    window.setGeometry(QRect(available.topLeft() + QPoint(2, 32), size));
    window.show();

    // Runs once, 100 ms after the event loop starts; capturing the window by reference holds
    // because the window lives until exec returns.
    QTimer::singleShot(100, &window, [&window, navigator, log] {
        if (log) {
            showAppMessage(&window, QStringLiteral("Fetched origin: 3 new commits on main."));
            showAppMessage(&window, QStringLiteral("Pushed main to origin."));
            // With "--log", the message log page is pushed over the gallery root after the two
            // messages are shown.
            navigator->push(new MessageLogPage);
        }
        // The multi-line message with true is shown in every run, after the logged messages when
        // "--log" is given.
        showAppMessage(&window,
                       QStringLiteral("Error: The server rejected the push:\nrefs/heads/main (fetch first)\nPull first to get the new changes."),
                       true);
    });
    return application.exec();
}
