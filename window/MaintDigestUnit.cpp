#include "window/MaintDigestUnit.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include <QApplication>
#include <QEvent>
#include <QPalette>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "catalogue/DeriveKeyAndMonth.h"
#include "catalogue/MonthNames.h"
#include "window/Application.h"
#include "window/DispatchGuard.h"
#include "window/PlainMessageBox.h"
#include "window/WindowFonts.h"
#include "window/WindowPlacement.h"

namespace vtdig {

TMaintDigest* MaintDigest = nullptr;

namespace {
// The area the controls cover: ExitButton's right edge and DBGrid1's bottom.
constexpr int kControlsWidth = 1109;
constexpr int kControlsHeight = 625;
// How long the Add command goes on processing waiting events at its end. It
// stops sooner, as soon as none is left; the bound only keeps a source that
// never runs dry (a zero-interval timer) from holding the command for ever.
constexpr int kWaitingEventsMs = 100;

}  // namespace

TMaintDigest::TMaintDigest(QWidget* parent)
    : QWidget(parent),
      DBGrid1(nullptr),
      DigestTableMO(DigestTable.field(DigestFieldId::MO)),
      DigestTableYEAR(DigestTable.field(DigestFieldId::YEAR)),
      DigestTableMONTH(DigestTable.field(DigestFieldId::MONTH)),
      DigestTableTITLE(DigestTable.field(DigestFieldId::TITLE)),
      DigestTablePAGE(DigestTable.field(DigestFieldId::PAGE)),
      DigestTableSHORTTITLE(DigestTable.field(DigestFieldId::SHORTTITLE)),
      DigestTableKEY(DigestTable.field(DigestFieldId::KEY)),
      DigestTableREVKEY(DigestTable.field(DigestFieldId::REVKEY)) {
  if (MaintDigest == nullptr) {
    MaintDigest = this;
  }
  setObjectName(QStringLiteral("MaintDigest"));
  setWindowTitle(QStringLiteral("Diradariz Digest Archive Catalog Maintenance"));
  setWindowIcon(Application::icon());
  setFont(WindowFonts::window());
  setBackgroundRole(QPalette::Window);

  DigestSource.setDataSet(&DigestTable);
  DigestTable.setTableName("TBLVTDIG.DBF");
  DigestTable.setIndexName("KEY");
  DigestTable.setDatabaseName("");
  DigestTable.setReadOnly(false);
  DigestTable.setExclusive(false);
  const auto moChange = [this](vtdig::DigestField& sender) { DigestTableMOChange(sender); };
  DigestTableMO.OnChange = moChange;
  DigestTableYEAR.OnChange = moChange;
  DigestTablePAGE.OnChange = moChange;

  scrollArea_ = new QScrollArea(this);
  scrollArea_->setFrameShape(QFrame::NoFrame);
  scrollArea_->setFocusPolicy(Qt::NoFocus);
  scrollArea_->setWidgetResizable(false);
  scrollArea_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  scrollArea_->setBackgroundRole(QPalette::Window);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scrollArea_);

  client_ = new QWidget;
  client_->setObjectName(QStringLiteral("client"));
  client_->setFixedSize(kControlsWidth, kControlsHeight);
  client_->setBackgroundRole(QPalette::Window);
  client_->setAutoFillBackground(true);

  // Created in the layout's order.
  Label1 = makeLabel("Month", 16, 8, 39, 16, false);
  Label2 = makeLabel("Year", 16, 26, 29, 16, false);
  Label3 = makeLabel("Page", 16, 44, 33, 16, false);
  Label4 = makeLabel("Title", 16, 67, 28, 16, false);
  Label5 = makeLabel("(01 - 12)", 152, 8, 48, 16, true);
  Label6 = makeLabel("4 Digit Year", 152, 25, 68, 16, true);
  Label7 = makeLabel("2 Digit Page #", 152, 44, 82, 16, true);

  DBGrid1 = new DigestGrid(client_);
  DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
  DBGrid1->setGeometry(0, 98, 1017, 527);
  DBGrid1->setSource(&DigestSource);
  watcher_ = new DigestTableWatcher(DigestTable, *DBGrid1->gridModel(), this);
  commands_ = new CatalogueCommands(DigestTable, *DBGrid1, *this);

  AddButton = new ActionButton(QStringLiteral("&Add"), client_);
  AddButton->setObjectName(QStringLiteral("AddButton"));
  AddButton->setGeometry(1032, 12, 75, 25);
  AddButton->setAccessibleName(QStringLiteral("Add"));
  ExitButton = new ActionButton(QStringLiteral("E&xit"), client_);
  ExitButton->setObjectName(QStringLiteral("ExitButton"));
  ExitButton->setGeometry(1034, 61, 75, 25);
  ExitButton->setAccessibleName(QStringLiteral("Exit"));

  MoEdit = makeMaskEdit("!99;1;_", 72, 8, 17, 16);
  MoEdit->setObjectName(QStringLiteral("MoEdit"));
  YearEdit = makeMaskEdit("!9999;1;_", 72, 26, 32, 16);
  YearEdit->setObjectName(QStringLiteral("YearEdit"));
  PageEdit = makeMaskEdit("!99;1;_", 72, 44, 17, 20);
  PageEdit->setObjectName(QStringLiteral("PageEdit"));
  // No limit of its own: the table keeps the first 254 characters. Qt's
  // line edit would stop a long paste at 32767 of its own.
  TitleEdit = makeInput(new QLineEdit(client_), 72, 67, 937, 18);
  TitleEdit->setMaxLength(std::numeric_limits<int>::max());
  TitleEdit->setObjectName(QStringLiteral("TitleEdit"));

  Label1->setObjectName(QStringLiteral("Label1"));
  Label2->setObjectName(QStringLiteral("Label2"));
  Label3->setObjectName(QStringLiteral("Label3"));
  Label4->setObjectName(QStringLiteral("Label4"));
  Label5->setObjectName(QStringLiteral("Label5"));
  Label6->setObjectName(QStringLiteral("Label6"));
  Label7->setObjectName(QStringLiteral("Label7"));
  Label1->setBuddy(MoEdit);
  Label2->setBuddy(YearEdit);
  Label3->setBuddy(PageEdit);
  Label4->setBuddy(TitleEdit);
  // The notes beside the inputs say what each takes; a screen reader hears
  // them with the input, not as loose text elsewhere on the window.
  MoEdit->setAccessibleDescription(Label5->text());
  YearEdit->setAccessibleDescription(Label6->text());
  PageEdit->setAccessibleDescription(Label7->text());

  // Tab order; Qt's focus chain is a ring, so TitleEdit leads back to DBGrid1.
  QWidget::setTabOrder(DBGrid1, AddButton);
  QWidget::setTabOrder(AddButton, ExitButton);
  QWidget::setTabOrder(ExitButton, MoEdit);
  QWidget::setTabOrder(MoEdit, YearEdit);
  QWidget::setTabOrder(YearEdit, PageEdit);
  QWidget::setTabOrder(PageEdit, TitleEdit);
  QWidget::setTabOrder(TitleEdit, DBGrid1);

  scrollArea_->setWidget(client_);
  DBGrid1->setFocus(Qt::OtherFocusReason);

  // F6 and Shift+F6, the usual keys between a window's panes, go from the
  // grid to MoEdit and from anywhere in the panel to the grid's current
  // cell: Tab stays inside the grid, so without them only the mouse or a
  // refused month leads out of it. A shortcut of the window, so the grid's
  // open editor does not keep the key (it has no use for it).
  for (const QKeySequence& keys : {QKeySequence(Qt::Key_F6), QKeySequence(Qt::SHIFT | Qt::Key_F6)}) {
    connect(new QShortcut(keys, this), &QShortcut::activated, this, DispatchGuard::wrap([this] { switchPane(); }));
  }

  connect(ExitButton, &QPushButton::clicked, this, DispatchGuard::wrap([this] { ExitButtonClick(ExitButton); }));
  connect(AddButton, &QPushButton::clicked, this, [this] {
    // Qt blocks the user's input beneath a modal box, but not every press: an
    // assistive tool's press action or an event queued ahead of the box still
    // reaches the button. Run beneath the error box of a failed post, the
    // command would settle that pending row and add the same inputs again,
    // storing the article twice; beneath the month check it would work on
    // inputs the interrupted run is about to empty. The box owns the input.
    if (QApplication::activeModalWidget() != nullptr) return;
    // Set outside the guard, so that the error box of this press knows it
    // answers a command (the head comment's exception for Add).
    const bool outer = std::exchange(addRunning_, true);
    DispatchGuard::run([this] { AddButtonClick(AddButton); });
    addRunning_ = outer;
  });

  if (MaintDigest == this) {
    DispatchGuard::setRepeatTest([this](const QString& message) { return toldAlready(message); });
  }

  const WindowPlacement placement(screen()->availableGeometry(), WindowPlacement::kPeerFrameMargins,
                                  style()->pixelMetric(QStyle::PM_ScrollBarExtent));
  resize(placement.clientSize());
  move(placement.framePosition());
}

TMaintDigest::~TMaintDigest() {
  // The grid, the watcher and the commands are children and would outlive
  // the members; they must let go of the source and the table first.
  delete commands_;
  commands_ = nullptr;
  delete watcher_;
  watcher_ = nullptr;
  DBGrid1->setSource(nullptr);
  DigestSource.setDataSet(nullptr);
  if (MaintDigest == this) {
    DispatchGuard::setRepeatTest({});
    MaintDigest = nullptr;
  }
}

void TMaintDigest::showAsRequested(const ShowRequest& request) {
  requested_ = true;
  // A window manager that maximises or minimises the window as it maps it
  // (its rules, a restored session) is not undone: firstOnScreen() fits a
  // window that is still in the normal state only.
  fitWhenShown_ = request.state == ShowRequest::State::Normal && !request.placementGiven;
  switch (request.state) {
    case ShowRequest::State::Normal:
      show();
      break;
    case ShowRequest::State::Maximized:
      showMaximized();
      break;
    case ShowRequest::State::Minimized:
      showMinimized();
      break;
  }
}

void TMaintDigest::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The native window exists from the first showing on; whether it is on
  // the screen only it can tell (a minimised window is shown but not there).
  if (!watchingExpose_ && windowHandle() != nullptr) {
    watchingExpose_ = true;
    windowHandle()->installEventFilter(this);
  }
}

bool TMaintDigest::eventFilter(QObject* watched, QEvent* event) {
  if (watched == windowHandle() && event->type() == QEvent::Expose && !onScreen_ && requested_ &&
      windowHandle()->isExposed() && !isMinimized()) {
    onScreen_ = true;
    // After the expose has been delivered: a resize or an activation in the
    // middle of it would come back into Qt's own handling.
    QTimer::singleShot(0, this, DispatchGuard::wrap([this] { firstOnScreen(); }));
  }
  return QWidget::eventFilter(watched, event);
}

void TMaintDigest::firstOnScreen() {
  if (fitWhenShown_ && windowState() == Qt::WindowNoState) {
    // The frame the window manager drew is known now; the placement before
    // the showing took the peer's.
    const QRect frame = frameGeometry();
    const QRect client = geometry();
    const QMargins drawn(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                         frame.bottom() - client.bottom());
    const WindowPlacement placement(screen()->availableGeometry(), drawn,
                                    style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    if (placement.clientSize() != size()) resize(placement.clientSize());
    if (placement.framePosition() != pos()) move(placement.framePosition());
  }
  // A desktop activates a new window by itself; a bare X server (xvfb-run)
  // has no window manager to do it, and the grid would stay empty until the
  // first click. A platform that keeps the window active across a restore
  // sends no second activation.
  activateWindow();
  if (isActiveWindow()) takeActivation();
}

bool TMaintDigest::toldAlready(const QString& message) {
  if (!DigestTable.isFileLost()) return false;
  const bool told = toldWhileLost_.contains(message);
  toldWhileLost_.insert(message);
  return told && !addRunning_;
}

QLabel* TMaintDigest::makeLabel(const char* caption, int left, int top, int width, int height, bool note) {
  auto* label = new QLabel(QString::fromLatin1(caption), client_);
  label->setGeometry(left, top, width, height);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setContentsMargins(0, 0, 0, 0);
  label->setMargin(0);
  label->setIndent(0);
  if (note) {
    label->setFont(WindowFonts::note());
  }
  return label;
}

MaskEdit* TMaintDigest::makeMaskEdit(const char* editMask, int left, int top, int width, int height) {
  auto* edit = new MaskEdit(QString::fromLatin1(editMask), client_);
  makeInput(edit, left, top, width, height);
  return edit;
}

QLineEdit* TMaintDigest::makeInput(QLineEdit* edit, int left, int top, int width, int height) {
  edit->setFrame(false);
  edit->setBackgroundRole(QPalette::Base);
  edit->setAutoFillBackground(true);
  edit->setGeometry(left, top, width, height);
  edit->setFixedSize(width, height);
  return edit;
}

void TMaintDigest::switchPane() {
  const QWidget* focus = QApplication::focusWidget();
  if (focus == DBGrid1 || DBGrid1->isAncestorOf(focus)) {
    MoEdit->setFocus(Qt::ShortcutFocusReason);
  } else {
    DBGrid1->setFocus(Qt::ShortcutFocusReason);
  }
}

bool TMaintDigest::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate) takeActivation();
  return QWidget::event(event);
}

void TMaintDigest::takeActivation() {
  // Activation comes again after every message box and every return from
  // another program; the table is opened at the first one only. Some
  // platforms (offscreen) activate a window that starts minimised: the
  // user's first restore is its first activation.
  if (activated_ || isMinimized()) return;
  activated_ = true;
  // The open runs after the activation has been delivered, so its error box
  // does not nest inside Qt's own activation handling.
  QTimer::singleShot(0, this, DispatchGuard::wrap([this] {
    // An Exit typed ahead of the activation has closed the window by now;
    // an open then would only show its error box after the window is gone.
    if (isVisible()) {
      FormActivate(this);
    }
  }));
}

void TMaintDigest::ExitButtonClick(QObject*) {
  DigestTable.setActive(false);
  close();
}

void TMaintDigest::FormActivate(QObject*) { DigestTable.setActive(true); }

void TMaintDigest::AddButtonClick(QObject*) {
  // Only the run right after the failed one may take its row: a refused
  // month empties the panel, and the article it held goes with it.
  const std::optional<std::uint64_t> leftPending = std::exchange(failedAddRow_, std::nullopt);
  const QString month = MoEdit->maskedText();
  bool valid = false;
  for (const MonthName& m : MonthNames) {
    if (month == QLatin1StringView(m.key.data(), static_cast<qsizetype>(m.key.size()))) {
      valid = true;
      break;
    }
  }

  if (!valid) {
    PlainMessageBox::inform(QMessageBox::NoIcon, QStringLiteral("Invalid Month must be 01-12"),
                            PlainMessageBox::Placement::ScreenCentre);
    MoEdit->setFocus(Qt::OtherFocusReason);
  } else {
    // A run that failed after its insert (a post refused while another
    // program held the table or the disk was full, a title the code page
    // cannot hold) left its row pending, and the panel still holds that
    // article. The insert would settle the row first: post it as it stands,
    // then add the panel's values as a second row, so one article would be
    // stored twice, or a half-written row without its title stored beside
    // the corrected one. While nothing else has touched that row since, it
    // is this article's row: the panel's values go into it and it is posted.
    // A row the user changed in the grid meanwhile, or began there, is the
    // grid's, and the insert settles it as always.
    bool ours = leftPending && DigestTable.state() == DigestState::Insert &&
                DigestTable.changeSerial() == *leftPending;
    if (ours) {
      DigestTable.updateRecord();  // typing still in the grid's editor would touch it now
      ours = DigestTable.changeSerial() == *leftPending;
    }
    // Any failure from here on leaves the command where it stands: the
    // inputs keep their text, and the row written into stays pending.
    try {
      if (!ours) {
        DigestTable.insert();
        ours = true;
      }
      DigestTable.setFieldValue("MO", MoEdit->maskedText().toStdString());
      DigestTable.setFieldValue("YEAR", YearEdit->maskedText().toStdString());
      DigestTable.setFieldValue("PAGE", PageEdit->maskedText().toStdString());
      DigestTable.setFieldValue("TITLE", TitleEdit->text().toStdString());
      DeriveKeyAndMonth(DigestTable);
      DigestTable.post();
    } catch (...) {
      if (ours && DigestTable.state() == DigestState::Insert) {
        failedAddRow_ = DigestTable.changeSerial();
      }
      throw;
    }
  }

  MoEdit->clear();
  YearEdit->clear();
  PageEdit->clear();
  TitleEdit->clear();

  // A further press of Add may run in here; this run's work is complete by
  // now (the row posted, the inputs empty), and nothing of it is used after.
  QCoreApplication::processEvents(QEventLoop::AllEvents, kWaitingEventsMs);
}

void TMaintDigest::DigestTableMOChange(vtdig::DigestField&) {
  // A field is written only into a pending row, so this runs while a row is
  // being edited or inserted: KEY and MONTH follow a corrected month, year or
  // page at once, in the pending row and without a save, and a row is never
  // saved sorted under its old key. A KEY typed afterwards still wins, and
  // the Add command derives once more after its last write.
  const DigestState state = DigestTable.state();
  if (state == DigestState::Edit || state == DigestState::Insert) {
    DeriveKeyAndMonth(DigestTable);
  }
}

}  // namespace vtdig
