// The tag dialog, driven with QTest in a real window: what it answers for what was
// typed and ticked, that a blank name keeps it open with its problem, and the target
// line for HEAD and for a commit.

#include "core/ui/elided_label.h"
#include "core/ui/growing_text_field.h"
#include "features/workspace/tag_dialog.h"
#include "support/async_helpers.h"
#include "support/qt_printers.h"
#include "support/ui_window.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QTest>

namespace zorvik {

// Gtest calls this to print a TagRequest when an EXPECT_EQ fails, showing the name, the quoted
// message and the push flag instead of raw bytes.
void PrintTo(const TagRequest& r, std::ostream* os) {
    *os << "{" << r.name.toStdString() << ", \"" << r.message.toStdString() << "\", push " << r.push << "}";
}

namespace {

using namespace test;
using namespace Qt::StringLiterals;

// One scripted session with the dialog: what goes into the name and message fields, whether push
// is ticked, how the dialog is closed, and the answer the future must hold afterwards.
struct Entry {
    const char* name;
    QString typedName;
    QString typedMessage;
    bool tickPush;
    // The closing path: Return pressed in the name field, the Create button, or the Cancel button.
    enum { enterInName, createButton, cancelButton } finish;
    // std::nullopt stands for a dialog closed without creating a tag.
    std::optional<TagRequest> answer;
};

// Prints only the label, so a failing parameter is reported by its case name.
void PrintTo(const Entry& e, std::ostream* os) { *os << e.name; }

class TagDialogAnswers : public ::testing::TestWithParam<Entry> {
protected:
    // Built anew for each test instance, so every case starts with its own window and navigator.
    UiWindow ui{{}};
};

TEST_P(TagDialogAnswers, WhatWasEntered) {
    const Entry& e = GetParam();
    // The future finishes when the dialog closes; std::nullopt as the commit puts the tag on HEAD,
    // as the target-line test shows.
    QFuture<std::optional<TagRequest>> answer = showTagDialog(ui.navigator, std::nullopt);
    // Found by object name; null when the dialog never appears, hence the ASSERT before any use.
    QDialog* dialog = waitForDialog(u"tagDialog"_s);
    ASSERT_NE(dialog, nullptr);
    auto* name = dialog->findChild<QLineEdit*>(u"tagName"_s);
    auto* message = dialog->findChild<GrowingTextField*>(u"tagMessage"_s);
    auto* push = dialog->findChild<QCheckBox*>(u"tagPush"_s);
    // Every opening starts empty, on the name, with the push flag off.
    EXPECT_TRUE(waitUntil([&] { return name->hasFocus(); }));
    EXPECT_TRUE(name->text().isEmpty());
    EXPECT_TRUE(message->toPlainText().isEmpty());
    EXPECT_FALSE(push->isChecked());

    // Typed key by key with the spaces included, so trimming is done by the dialog and not by the
    // test.
    QTest::keyClicks(name, e.typedName);
    if (!e.typedMessage.isEmpty()) {
        message->setFocus();
        // Enter in the message is a line end, not a submit.
        const QStringList lines = e.typedMessage.split(u'\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0) QTest::keyClick(message, Qt::Key_Return);
            QTest::keyClicks(message, lines[i]);
        }
        // A Return after the last line too, to check that Return in the message neither submits
        // nor closes while the future is still open.
        QTest::keyClick(message, Qt::Key_Return);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_FALSE(answer.isFinished());
    }
    if (e.tickPush) QTest::mouseClick(push, Qt::LeftButton, {}, QPoint(8, push->height() / 2));
    switch (e.finish) {
    case Entry::enterInName:
        // Focus goes back to the name first, since the message path leaves focus in the message
        // field, where Return only adds a line.
        name->setFocus();
        QTest::keyClick(name, Qt::Key_Return);
        break;
    case Entry::createButton: click(dialog, u"tagCreate"_s); break;
    case Entry::cancelButton: click(dialog, u"tagCancel"_s); break;
    }
    // await runs the event loop until the future finishes, then the optional is compared whole.
    EXPECT_EQ(await(answer), e.answer);
}

// The answers show the rules: the name is trimmed, the message only at its ends (inner spaces and
// line breaks stay), a message of blanks becomes empty, "a..b" passes unchecked, and Cancel gives
// std::nullopt even with fields filled.
INSTANTIATE_TEST_SUITE_P(
    Cases, TagDialogAnswers,
    ::testing::Values(
        Entry{"lightweight by Enter, name trimmed", u"  v1.0  "_s, {}, false, Entry::enterInName, TagRequest{u"v1.0"_s, {}, false}},
        Entry{"annotated and pushed", u"v2"_s, u"  Release two \n second line  "_s, true, Entry::createButton,
              TagRequest{u"v2"_s, u"Release two \n second line"_s, true}},
        Entry{"message of blanks is lightweight", u"v3"_s, u"   "_s, false, Entry::createButton, TagRequest{u"v3"_s, {}, false}},
        Entry{"not checked against git's rules", u"a..b"_s, {}, false, Entry::createButton, TagRequest{u"a..b"_s, {}, false}},
        Entry{"cancelled", u"v4"_s, u"note"_s, true, Entry::cancelButton, std::nullopt}));

TEST(TagDialog, BlankNameIsRefusedUntilANameIsGiven) {
    UiWindow ui{{}};
    QFuture<std::optional<TagRequest>> answer = showTagDialog(ui.navigator, std::nullopt);
    QDialog* dialog = waitForDialog(u"tagDialog"_s);
    ASSERT_NE(dialog, nullptr);
    auto* name = dialog->findChild<QLineEdit*>(u"tagName"_s);
    auto* problem = dialog->findChild<QLabel*>(u"tagNameProblem"_s);
    EXPECT_FALSE(problem->isVisible());
    // Three kinds of blank: empty, spaces only, and tab plus space; each must be refused the same
    // way.
    for (const QString& blank : {QString(), u"    "_s, u"\t "_s}) {
        name->setText(blank);
        click(dialog, u"tagCreate"_s);
        EXPECT_TRUE(problem->isVisible());
        EXPECT_EQ(problem->text(), u"Please enter a name"_s);
        EXPECT_TRUE(name->property("error").toBool());
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_FALSE(answer.isFinished());
        // Return in the name field is refused too, not just the Create button.
        QTest::keyClick(name, Qt::Key_Return);
        EXPECT_TRUE(dialog->isVisible());
    }
    // Typing takes the problem away.
    QTest::keyClicks(name, u"x"_s);
    EXPECT_FALSE(problem->isVisible());
    click(dialog, u"tagCreate"_s);
    // Only this later name finishes the future, which shows that none of the refusals above
    // answered it.
    EXPECT_EQ(await(answer), (TagRequest{u"x"_s, {}, false}));
}

TEST(TagDialog, TargetLineAndTextsPerLanguage) {
    CommitNode commit;
    // A 40-character id: the target line shows its first seven characters, "0123456".
    commit.id = u"0123456789abcdef0123456789abcdef01234567"_s;
    // Markup and an ampersand in the summary, which must appear as typed.
    commit.summary = u"<b>Fix</b> & tidy"_s;
    commit.parents << QString(40, u'a');
    struct Case {
        const char* language;
        std::optional<CommitNode> commit;
        QString target, title, name, create;
    } cases[] = {
        {"en", std::nullopt, u"On the current commit (HEAD)"_s, u"Create tag"_s, u"Tag name"_s, u"Create"_s},
        {"en", commit, u"On commit 0123456: <b>Fix</b> & tidy"_s, u"Create tag"_s, u"Tag name"_s, u"Create"_s},
        {"de", commit, u"Auf dem Commit 0123456: <b>Fix</b> & tidy"_s, u"Tag anlegen"_s, u"Name des Tags"_s, u"Anlegen"_s},
        {"it", std::nullopt, u"Sul commit attuale (HEAD)"_s, u"Crea tag"_s, u"Nome del tag"_s, u"Crea"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        UiWindow ui{{}, c.language};
        QFuture<std::optional<TagRequest>> answer = showTagDialog(ui.navigator, c.commit);
        QDialog* dialog = waitForDialog(u"tagDialog"_s);
        ASSERT_NE(dialog, nullptr);
        auto* target = dialog->findChild<ElidedLabel*>(u"tagDialogTarget"_s);
        EXPECT_EQ(target->fullText(), c.target);
        // Plain text keeps "<b>Fix</b>" as literal characters instead of bold.
        EXPECT_EQ(target->textFormat(), Qt::PlainText);
        EXPECT_EQ(labelText(dialog, u"tagDialogTitle"_s), c.title);
        EXPECT_EQ(dialog->findChild<QLineEdit*>(u"tagName"_s)->accessibleName(), c.name);
        EXPECT_EQ(dialog->findChild<QPushButton*>(u"tagCreate"_s)->text(), c.create);
        // Escape closes the dialog like Cancel and answers std::nullopt.
        QTest::keyClick(dialog, Qt::Key_Escape);
        EXPECT_EQ(await(answer), std::nullopt);
    }
}

TEST(TagDialog, MessageFieldGrowsFromTwoToFiveLines) {
    UiWindow ui{{}};
    QFuture<std::optional<TagRequest>> answer = showTagDialog(ui.navigator, std::nullopt);
    QDialog* dialog = waitForDialog(u"tagDialog"_s);
    ASSERT_NE(dialog, nullptr);
    auto* message = dialog->findChild<GrowingTextField*>(u"tagMessage"_s);
    // The field grows by one line spacing per line beyond two: three lines add one line, eight
    // lines are capped at five and add three, and clearing returns to the empty height.
    const int line = message->fontMetrics().lineSpacing();
    const int empty = message->height();
    message->setPlainText(u"1\n2\n3"_s);
    EXPECT_TRUE(waitUntil([&] { return message->height() == empty + line; }));
    message->setPlainText(u"1\n2\n3\n4\n5\n6\n7\n8"_s);
    EXPECT_TRUE(waitUntil([&] { return message->height() == empty + 3 * line; }));
    message->clear();
    EXPECT_TRUE(waitUntil([&] { return message->height() == empty; }));
    click(dialog, u"tagCancel"_s);
    EXPECT_EQ(await(answer), std::nullopt);
}

}  // namespace
}  // namespace zorvik
