/*
 * Builds the history filter UI: a calendar date picker, a modal dialog that edits a private copy
 * of a filter, and an inline panel that hands each change on at once. The dialog keeps the author,
 * dates, merge flag and an ordered ref list in members, and rebuild() copies that state onto its
 * widgets after every edit; ask() answers the copy only on Apply. The panel holds the filter the
 * view passes in and calls onChanged_ with filter_.copyWith(...) for each edit; its buttons change
 * only when setFilter brings the new filter back. Both open the picker through a coroutine that
 * checks after the await that the widget still exists.
 */
#include "features/history/history_filter_dialog.h"

#include "core/async/guarded.h"
#include "core/ui/dialog_result.h"
#include "core/ui/flow_layout.h"
#include "core/ui/material_icons.h"
#include "l10n/localization_scope.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QDateTime>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoroFuture>

#include <algorithm>

namespace zorvik {

namespace {

// Strong focus lets the clear button be reached with Tab as well as by click.
QToolButton* clearButton(const QString& objectName, QWidget* parent, int iconSize) {
    auto* button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setIcon(MaterialIcons::icon(QStringLiteral("close")));
    button->setIconSize(QSize(iconSize, iconSize));
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

// Without auto-default, a focused outlined button does not take over Enter from the dialog's
// default button.
QPushButton* outlinedButton(const QString& objectName, QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setObjectName(objectName);
    button->setProperty("variant", QStringLiteral("outlined"));
    button->setAutoDefault(false);
    return button;
}

// Plain text, so a name that holds markup characters is shown exactly as written. The style and
// the optional tone are set as dynamic properties.
QLabel* textLabel(const QString& objectName, const char* textStyle, QWidget* parent, const char* tone = nullptr) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setProperty("textStyle", QString::fromLatin1(textStyle));
    if (tone) label->setProperty("tone", QString::fromLatin1(tone));
    return label;
}

// The action row at the foot of a dialog: text buttons, then the filled main button
// (Enter presses it), all at the end of the row. Answers them in the order given.
QList<QPushButton*> addActionRow(QBoxLayout* column, QWidget* dialog, const QList<std::pair<QString, QString>>& actions) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    // The stretch before the buttons pushes them all to the end of the row.
    row->addStretch(1);
    QList<QPushButton*> buttons;
    for (const auto& [text, objectName] : actions) {
        auto* button = new QPushButton(text, dialog);
        button->setObjectName(objectName);
        // Only the last action becomes the default button. With three actions, the third is
        // appended when buttons.size() is 2, which equals 3 - 1. The others get the text variant
        // and no auto-default.
        const bool main = buttons.size() == actions.size() - 1;
        if (main) {
            button->setDefault(true);
        } else {
            button->setProperty("variant", QStringLiteral("text"));
            button->setAutoDefault(false);
        }
        row->addWidget(button);
        buttons.append(button);
    }
    column->addLayout(row);
    return buttons;
}

}  // namespace

// An unset date gives the bare caption for that end. A set date is formatted as midnight of that
// day and wrapped in the from or until text.
QString historyDateLabel(const QObject* context, HistoryDateField which, const std::optional<QDate>& date) {
    const AppLocalizations& texts = l10n(context);
    if (!date) return which == HistoryDateField::since ? texts.historyFilterFromDate() : texts.historyFilterUntilDate();
    const QString day = formatDate(texts, QDateTime(*date, QTime(0, 0)));
    return which == HistoryDateField::since ? texts.historyFrom(day) : texts.historyUntil(day);
}

// ---- date picker ----------------------------------------------------------------------

QDate HistoryDatePicker::lastDate() {
    // Now plus 24 hours, so the last selectable day is tomorrow by the local clock.
    return QDateTime::currentDateTime().addSecs(24 * 60 * 60).date();
}

HistoryDatePicker::HistoryDatePicker(const QDate& initial, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("HistoryDatePicker"));
    const AppLocalizations& texts = l10n(parent);
    setWindowTitle(texts.datePickerTitle());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 12);
    column->setSpacing(12);

    calendar_ = new QCalendarWidget(this);
    calendar_->setObjectName(QStringLiteral("historyDateCalendar"));
    // The calendar takes the language code of the nearest localization scope, which sets its month
    // and day names. It falls back to German when there is no scope.
    calendar_->setLocale(QLocale(LocalizationScope::of(parent) ? LocalizationScope::of(parent)->languageCode()
                                                                 : QStringLiteral("de")));
    calendar_->setGridVisible(false);
    calendar_->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    calendar_->setDateRange(firstDate(), lastDate());
    // The month and year sit on the highlight colour: they take its text colour.
    calendar_->setStyleSheet(QStringLiteral(
        "QCalendarWidget QToolButton { color: palette(highlighted-text); font-weight: 600; }"
        "QCalendarWidget QToolButton:hover { background: rgba(255, 255, 255, 40); }"));
    calendar_->setSelectedDate(initial);
    column->addWidget(calendar_);

    // Cancel comes first and Confirm last, so addActionRow makes Confirm the default button.
    const QList<QPushButton*> actions =
        addActionRow(column, this, {{texts.historyFilterCancel(), QStringLiteral("historyDateCancel")},
                                    {texts.datePickerConfirm(), QStringLiteral("historyDateConfirm")}});
    QPushButton* cancel = actions[0];
    QPushButton* confirm = actions[1];

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Both accepting paths store the selected day before closing, so chosen() holds a day only
    // after an accept. A reject leaves chosen_ empty.
    const auto accept = [this] {
        chosen_ = calendar_->selectedDate();
        QDialog::accept();
    };
    connect(confirm, &QPushButton::clicked, this, accept);
    // The calendar's activated signal (Enter or a double-click on a day) accepts just like
    // Confirm.
    connect(calendar_, &QCalendarWidget::activated, this, accept);
    calendar_->setFocus();
}

QFuture<std::optional<QDate>> HistoryDatePicker::pick(QWidget* parent, const std::optional<QDate>& current) {
    // With no current date, the picker opens on today. It deletes itself when it closes.
    auto* picker = new HistoryDatePicker(current.value_or(QDate::currentDate()), parent);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    // The result code is ignored: chosen() is empty unless the dialog was accepted, which covers
    // both Cancel and dismissal.
    return openDialogFor<std::optional<QDate>>(
        picker, [](QDialog& d, int) { return static_cast<HistoryDatePicker&>(d).chosen(); }, std::nullopt);
}

// ---- dialog ---------------------------------------------------------------------------

HistoryFilterDialog::HistoryFilterDialog(const HistoryFilter& filter, const QList<CommitRef>& knownRefs, QWidget* parent)
    : QDialog(parent), incoming_(filter), knownRefs_(knownRefs), _since(filter.since), _until(filter.until),
      _hideMerges(filter.hideMerges) {
    setObjectName(QStringLiteral("HistoryFilterDialog"));
    const AppLocalizations& texts = l10n(parent);
    setWindowTitle(texts.historyFilterTitle());
    // Names the filter holds keep a stable order: the known refs' order first.
    for (const CommitRef& ref : knownRefs_) {
        // The contains check on _refs keeps a name out a second time even if knownRefs_ lists it
        // twice.
        if (filter.refs.contains(ref.fullName()) && !_refs.contains(ref.fullName())) _refs.append(ref.fullName());
    }
    // Selected names that match no known ref follow, sorted, because a QSet has no stable order.
    // For example, known [main, dev] and selected {zeta, dev, alpha} give [dev, alpha, zeta].
    QStringList others(filter.refs.begin(), filter.refs.end());
    others.sort();
    for (const QString& name : others) {
        if (!_refs.contains(name)) _refs.append(name);
    }

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 20, 24, 16);
    outer->setSpacing(16);
    auto* title = textLabel(QStringLiteral("historyFilterTitle"), "titleLarge", this);
    title->setText(windowTitle());
    outer->addWidget(title);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("historyFilterScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    // The content has a fixed width, so the check rows can elide their text against contentWidth.
    // The scroll area only ever scrolls vertically.
    auto* content = new QWidget;
    content->setFixedWidth(contentWidth);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* authorCaption = textLabel(QStringLiteral("historyFilterAuthorCaption"), "labelMedium", content);
    authorCaption->setText(texts.historyFilterAuthor());
    column->addWidget(authorCaption);
    _author = new QLineEdit(content);
    _author->setObjectName(QStringLiteral("historyFilterAuthor"));
    _author->setAccessibleName(texts.historyFilterAuthor());
    _author->setText(filter.author);
    authorCaption->setBuddy(_author);
    column->addWidget(_author);

    auto* dates = new QHBoxLayout;
    dates->setSpacing(4);
    sinceButton_ = outlinedButton(QStringLiteral("historyFilterSince"), content);
    sinceClear_ = clearButton(QStringLiteral("historyFilterSinceClear"), content, 20);
    sinceClear_->setToolTip(texts.historyFilterRemoveFrom());
    untilButton_ = outlinedButton(QStringLiteral("historyFilterUntil"), content);
    untilClear_ = clearButton(QStringLiteral("historyFilterUntilClear"), content, 20);
    untilClear_->setToolTip(texts.historyFilterRemoveUntil());
    dates->addWidget(sinceButton_, 1);
    dates->addWidget(sinceClear_);
    dates->addSpacing(8);
    dates->addWidget(untilButton_, 1);
    dates->addWidget(untilClear_);
    column->addSpacing(4);
    column->addLayout(dates);
    // The picker runs as a detached coroutine, so the click handler returns at once while the
    // calendar is open.
    connect(sinceButton_, &QPushButton::clicked, this,
            [this] { runDetached(_pick(HistoryDateField::since), "HistoryFilterDialog::_pick"); });
    connect(untilButton_, &QPushButton::clicked, this,
            [this] { runDetached(_pick(HistoryDateField::until), "HistoryFilterDialog::_pick"); });
    // Clearing changes only the dialog's copy. rebuild() then hides the clear button and resets
    // the button's caption.
    connect(sinceClear_, &QToolButton::clicked, this, [this] {
        _since.reset();
        rebuild();
    });
    connect(untilClear_, &QToolButton::clicked, this, [this] {
        _until.reset();
        rebuild();
    });

    hideMerges_ = new QCheckBox(texts.historyFilterHideMerges(), content);
    hideMerges_->setObjectName(QStringLiteral("historyFilterHideMerges"));
    // The check box only writes _hideMerges. rebuild() sets it back under a signal blocker, so
    // this handler does not run again.
    connect(hideMerges_, &QCheckBox::toggled, this, [this](bool on) { _hideMerges = on; });
    column->addSpacing(4);
    column->addWidget(hideMerges_);

    // Without known refs there is no summary and no groups. refSummary_ stays null, and rebuild()
    // skips it.
    if (!knownRefs_.isEmpty()) {
        refSummary_ = textLabel(QStringLiteral("historyFilterRefSummary"), "bodySmall", content, "variant");
        refSummary_->setWordWrap(true);
        column->addSpacing(4);
        column->addWidget(refSummary_);
        // Groups come in this fixed kind order. A kind with no known refs adds nothing.
        _group(column, texts.historyFilterBranches(), RefKind::localBranch);
        _group(column, texts.historyFilterRemoteBranches(), RefKind::remoteBranch);
        _group(column, texts.historyFilterTags(), RefKind::tag);
    }
    column->addStretch(1);
    scroll->setWidget(content);
    // A first minimum width. It is widened below, after rebuild(), to leave room for the scroll
    // bar.
    scroll->setMinimumWidth(contentWidth + 4);
    outer->addWidget(scroll, 1);

    const QList<QPushButton*> actions =
        addActionRow(outer, this, {{texts.historyFilterReset(), QStringLiteral("historyFilterReset")},
                                   {texts.historyFilterCancel(), QStringLiteral("historyFilterCancel")},
                                   {texts.historyFilterApply(), QStringLiteral("historyFilterApply")}});
    QPushButton* reset = actions[0];
    QPushButton* cancel = actions[1];
    QPushButton* apply = actions[2];
    // Reset keeps the dialog open. Only Apply accepts, and Cancel rejects.
    connect(reset, &QPushButton::clicked, this, &HistoryFilterDialog::_reset);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(apply, &QPushButton::clicked, this, &QDialog::accept);

    // The labels are filled before the size hints are read, so the heights measured below match
    // the real text.
    rebuild();
    // Room for the scroll bar beside the content, and as tall as the content asks
    // while the screen has room.
    scroll->setMinimumWidth(contentWidth + scroll->verticalScrollBar()->sizeHint().width() + 4);
    // The dialog's hint, minus the scroll area's hint, plus the content's full hint gives a height
    // that shows all the content without scrolling. For example, 400 - 200 + 500 + 4 = 704.
    const int wanted = sizeHint().height() - scroll->sizeHint().height() + content->sizeHint().height() + 4;
    const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    // Capped at 90 % of the screen's available height. With no screen at all, the wanted height is
    // used as is.
    const int room = screen ? int(screen->availableGeometry().height() * 0.9) : wanted;
    resize(sizeHint().width(), std::min(wanted, room));
    _author->setFocus();
}

// Keeps pointers into knownRefs_, which is not changed after construction here, so the pointers
// stay valid.
void HistoryFilterDialog::_group(QVBoxLayout* column, const QString& heading, RefKind kind) {
    QList<const CommitRef*> refs;
    for (const CommitRef& ref : knownRefs_) {
        if (ref.kind == kind) refs.append(&ref);
    }
    if (refs.isEmpty()) return;
    QWidget* content = column->parentWidget();
    // The kind's integer value goes into the object name, so each group heading has its own name.
    auto* title = textLabel(QStringLiteral("historyFilterGroup_%1").arg(int(kind)), "titleSmall", content);
    title->setText(heading);
    column->addSpacing(6);
    column->addWidget(title);
    for (const CommitRef* ref : refs) {
        auto* row = new QCheckBox(content);
        const QString fullName = ref->fullName();
        row->setObjectName(QStringLiteral("historyFilterRef:") + fullName);
        row->setAccessibleName(ref->name);
        // Polishing first applies the style, so fontMetrics() measures the font the row will be
        // drawn in.
        row->ensurePolished();
        // One line: names longer than the column end in an ellipsis.
        const QString shown = row->fontMetrics().elidedText(ref->name, Qt::ElideRight, contentWidth - 32);
        // "&" would otherwise turn into a mnemonic.
        row->setText(QString(shown).replace(u'&', QStringLiteral("&&")));
        // A tooltip appears only when the name was cut, and it carries the full name.
        if (shown != ref->name) row->setToolTip(Qt::convertFromPlainText(ref->name));
        // The full name is captured by value. Checking appends it once, so _refs keeps the order
        // in which refs were first picked; unchecking removes it. rebuild() then updates the
        // summary count.
        connect(row, &QCheckBox::toggled, this, [this, fullName](bool on) {
            if (on && !_refs.contains(fullName)) _refs.append(fullName);
            if (!on) _refs.removeAll(fullName);
            rebuild();
        });
        column->addWidget(row);
        refRows_.append({row, fullName});
    }
}

// Copies the dialog's state onto its widgets. Each setChecked runs under a QSignalBlocker, so it
// does not re-enter the toggled handlers that write that state.
void HistoryFilterDialog::rebuild() {
    const AppLocalizations& texts = l10n(this);
    sinceButton_->setText(historyDateLabel(this, HistoryDateField::since, _since));
    sinceClear_->setVisible(_since.has_value());
    untilButton_->setText(historyDateLabel(this, HistoryDateField::until, _until));
    untilClear_->setVisible(_until.has_value());
    {
        const QSignalBlocker block(hideMerges_);
        hideMerges_->setChecked(_hideMerges);
    }
    if (refSummary_) {
        // An empty selection means that every ref is shown, not none.
        refSummary_->setText(_refs.isEmpty() ? texts.historyFilterAllRefs() : texts.historyFilterSelectedRefs(_refs.size()));
    }
    for (const auto& [box, fullName] : std::as_const(refRows_)) {
        const QSignalBlocker block(box);
        box->setChecked(_refs.contains(fullName));
    }
}

// The search text cannot be edited here, so it is taken unchanged from the incoming filter. The
// author is trimmed, so a field of spaces gives an empty author. Converting to a QSet drops the
// ref order.
HistoryFilter HistoryFilterDialog::_result() const {
    HistoryFilter result;
    result.refs = QSet<QString>(_refs.begin(), _refs.end());
    result.text = incoming_.text;
    result.author = _author->text().trimmed();
    result.since = _since;
    result.until = _until;
    result.hideMerges = _hideMerges;
    return result;
}

// The author field is cleared directly, because rebuild() never writes it.
void HistoryFilterDialog::_reset() {
    _author->clear();
    _refs.clear();
    _since.reset();
    _until.reset();
    _hideMerges = false;
    rebuild();
}

// self turns null if the dialog is deleted while the picker is open, so the code after the await
// can tell.
QCoro::Task<> HistoryFilterDialog::_pick(HistoryDateField which) {
    QPointer<HistoryFilterDialog> self(this);
    // The picker opens at the date now set for that end of the range, or at today.
    QFuture<std::optional<QDate>> picking =
        HistoryDatePicker::pick(this, which == HistoryDateField::since ? _since : _until);
    const std::optional<QDate> day = co_await picking;
    // A day chosen after the dialog closed is dropped.
    if (!self || !day || !isVisible()) co_return;
    (which == HistoryDateField::since ? _since : _until) = *day;
    // Only the dialog's copy changes. Nothing reaches the caller until Apply.
    rebuild();
}

QFuture<std::optional<HistoryFilter>> HistoryFilterDialog::ask(QWidget* parent, const HistoryFilter& filter,
                                                               const QList<CommitRef>& knownRefs) {
    // The dialog deletes itself when closed. _result() is read only on Accepted, so Cancel, Escape
    // and closing the window all answer none.
    auto* dialog = new HistoryFilterDialog(filter, knownRefs, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    return openDialogFor<std::optional<HistoryFilter>>(
        dialog,
        [](QDialog& d, int result) -> std::optional<HistoryFilter> {
            if (result != QDialog::Accepted) return std::nullopt;
            return static_cast<HistoryFilterDialog&>(d)._result();
        },
        std::nullopt);
}

// ---- panel ----------------------------------------------------------------------------

HistoryFilterPanel::HistoryFilterPanel(const HistoryFilter& filter, ChangeCallback onChanged, QWidget* parent,
                                       int debounceMs)
    : QWidget(parent), filter_(filter), onChanged_(std::move(onChanged)) {
    setObjectName(QStringLiteral("HistoryFilterPanel"));
    // The row wraps where the column is too narrow for it: the fields never overlap.
    auto* row = new FlowLayout(this, 12, 8);
    row->setContentsMargins(0, 0, 0, 0);

    // The author field starts with the filter's author. rebuild() never writes its text, so a
    // filter coming back from the view does not overwrite what is being typed.
    _author = new QLineEdit(this);
    _author->setObjectName(QStringLiteral("historyPanelAuthor"));
    _author->setFixedWidth(authorWidth);
    _author->setText(filter.author);
    row->addWidget(_author);

    debounce_ = new QTimer(this);
    debounce_->setSingleShot(true);
    debounce_->setInterval(debounceMs);
    // Each user edit restarts the single-shot timer, so only a pause of debounceMs reaches
    // timeout. For example, with 350 ms and keys 100 ms apart, one change is sent 350 ms after the
    // last key.
    connect(_author, &QLineEdit::textEdited, debounce_, qOverload<>(&QTimer::start));
    // The timer ends with the panel, so a pause that ends after the panel went applies nothing.
    connect(debounce_, &QTimer::timeout, this, guarded("history author filter", [this] {
                // The change is built on filter_, the filter the view last passed in.
                // HistoryView's _apply sends the result back through setFilter.
                HistoryFilter::Changes changes;
                changes.author = _author->text();
                onChanged_(filter_.copyWith(changes));
            }));

    // A date button and its clear button wrap together.
    for (const HistoryDateField which : {HistoryDateField::since, HistoryDateField::until}) {
        // The same steps build the since pair and the until pair.
        const bool since = which == HistoryDateField::since;
        auto* pair = new QWidget(this);
        pair->setObjectName(since ? QStringLiteral("historyPanelSincePair") : QStringLiteral("historyPanelUntilPair"));
        auto* pairRow = new QHBoxLayout(pair);
        pairRow->setContentsMargins(0, 0, 0, 0);
        pairRow->setSpacing(2);
        // Pointers to the member pointers let _dateButton fill either sinceButton_/sinceClear_ or
        // untilButton_/untilClear_ through one code path.
        QPushButton** button = since ? &sinceButton_ : &untilButton_;
        QToolButton** clear = since ? &sinceClear_ : &untilClear_;
        _dateButton(which, button, clear);
        (*button)->setParent(pair);
        (*clear)->setParent(pair);
        pairRow->addWidget(*button, 0, Qt::AlignVCenter);
        pairRow->addWidget(*clear, 0, Qt::AlignVCenter);
        // Clearing a date moves nothing after it under the pointer.
        QSizePolicy keep = (*clear)->sizePolicy();
        // A hidden clear button keeps its space in the pair.
        keep.setRetainSizeWhenHidden(true);
        (*clear)->setSizePolicy(keep);
        // The pair is a single item of the flow layout, so a date button never wraps away from its
        // clear button.
        row->addWidget(pair);
    }

    noMerges_ = new QPushButton(this);
    noMerges_->setObjectName(QStringLiteral("historyPanelNoMerges"));
    noMerges_->setProperty("chip", true);
    noMerges_->setCheckable(true);
    noMerges_->setAutoDefault(false);
    // setChecked in rebuild() would also fire toggled; rebuild() blocks the chip's signals, so
    // only a user's toggle reaches this handler.
    connect(noMerges_, &QPushButton::toggled, this, guarded("history merges filter", [this](bool on) {
                HistoryFilter::Changes changes;
                changes.hideMerges = on;
                onChanged_(filter_.copyWith(changes));
            }));
    row->addWidget(noMerges_);
    // Fills the texts and the date and chip state before the panel is first shown.
    rebuild();
}

// Both widgets are created with the panel as parent, and the caller then moves them into their
// pair.
void HistoryFilterPanel::_dateButton(HistoryDateField which, QPushButton** button, QToolButton** clear) {
    const bool since = which == HistoryDateField::since;
    *button = outlinedButton(since ? QStringLiteral("historyPanelSince") : QStringLiteral("historyPanelUntil"), this);
    *clear = clearButton(since ? QStringLiteral("historyPanelSinceClear") : QStringLiteral("historyPanelUntilClear"),
                         this, 18);
    connect(*button, &QPushButton::clicked, this,
            [this, which] { runDetached(_pick(which), "HistoryFilterPanel::_pick"); });
    // Clearing sets only the flag in Changes. The panel's own button keeps its caption until
    // setFilter brings the new filter.
    connect(*clear, &QToolButton::clicked, this, guarded("history date filter", [this, since] {
                HistoryFilter::Changes changes;
                (since ? changes.clearSince : changes.clearUntil) = true;
                onChanged_(filter_.copyWith(changes));
            }));
}

void HistoryFilterPanel::setFilter(const HistoryFilter& filter) {
    filter_ = filter;
    rebuild();
}

// HistoryView calls setFilter after a language change as well as after a filter change, so every
// text is set here rather than once in the constructor.
void HistoryFilterPanel::rebuild() {
    const AppLocalizations& texts = l10n(this);
    // The field is labelled inside itself; the tooltip keeps the label once it holds text.
    _author->setPlaceholderText(texts.historyFilterAuthor());
    _author->setToolTip(texts.historyFilterAuthor());
    _author->setAccessibleName(texts.historyFilterAuthor());
    sinceClear_->setToolTip(texts.historyFilterRemoveFrom());
    untilClear_->setToolTip(texts.historyFilterRemoveUntil());
    noMerges_->setText(texts.historyNoMerges());
    sinceButton_->setText(historyDateLabel(this, HistoryDateField::since, filter_.since));
    sinceClear_->setVisible(filter_.since.has_value());
    untilButton_->setText(historyDateLabel(this, HistoryDateField::until, filter_.until));
    untilClear_->setVisible(filter_.until.has_value());
    // Blocked, so showing the view's flag does not fire toggled and send the same change back to
    // the view.
    const QSignalBlocker block(noMerges_);
    noMerges_->setChecked(filter_.hideMerges);
}

// Unlike the dialog, this does not check visibility: a chosen day goes to onChanged_ as long as
// the panel still exists.
QCoro::Task<> HistoryFilterPanel::_pick(HistoryDateField which) {
    QPointer<HistoryFilterPanel> self(this);
    QFuture<std::optional<QDate>> picking =
        HistoryDatePicker::pick(this, which == HistoryDateField::since ? filter_.since : filter_.until);
    const std::optional<QDate> day = co_await picking;
    if (!self || !day) co_return;
    HistoryFilter::Changes changes;
    (which == HistoryDateField::since ? changes.since : changes.until) = *day;
    // The date button's caption changes only once the view answers through setFilter.
    onChanged_(filter_.copyWith(changes));
}

}  // namespace zorvik
