#include "probix_window.h"

#include <QAbstractItemView>
#include <QCloseEvent>
#include <QComboBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

#include "decimal_text.h"
#include "form_accessible.h"

namespace probix::viewer {

namespace m = members;

namespace {

// The forms runtime's default font: a narrow sans serif of 10 pixels, so that every designed
// caption fits its label on one line.
QFont form_font() {
  QFont font(QStringLiteral("DejaVu Sans Condensed"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(10);
  return font;
}

// A control's fore and back colours, for whichever roles its style draws with.
void set_fore_colour(QWidget* widget, std::uint32_t bbggrr) {
  QPalette colours = widget->palette();
  for (auto role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText}) {
    colours.setColor(role, form_colour(bbggrr));
  }
  widget->setPalette(colours);
}

void set_back_colour(QWidget* widget, std::uint32_t bbggrr) {
  QPalette colours = widget->palette();
  for (auto role : {QPalette::Base, QPalette::Button, QPalette::Window}) {
    colours.setColor(role, form_colour(bbggrr));
  }
  widget->setPalette(colours);
}

}  // namespace

QString drive_of_entry(const QString& entry) {
  if (entry.size() >= 2 && entry[0].isLetter() && entry[1] == u':') return entry.left(2);
  return entry;
}

ProbixWindow::ProbixWindow(IDispatch* probix1, DriveServices& drives, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      drives_(drives),
      background_(QStringLiteral(":/probix/background.bmp")),
      Probix1(probix1) {
  install_form_accessibility();
  setObjectName(QStringLiteral("Probix"));
  setWindowTitle(QString::fromLatin1(kCaption));
  setWindowIcon(QIcon(QStringLiteral(":/probix/probix.ico")));
  setFont(form_font());
  // Border style 1, fixed single: the size is the design's and the user cannot change it.
  const QRect window = rect_of(kProbix);
  setFixedSize(window.size());
  move(window.topLeft());
  // The picture covers the whole client area, so nothing needs to be erased under it.
  setAttribute(Qt::WA_OpaquePaintEvent);
  create_controls();

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setTimerType(Qt::PreciseTimer);
  Timer1->setInterval(kTimerInterval);
  connect(Timer1, &QTimer::timeout, this, &ProbixWindow::timer1_timer);
  Timer1->start();
}

ProbixWindow::~ProbixWindow() = default;

void ProbixWindow::create_controls() {
  for (const LabelDesign& design : label_designs()) new FormLabel(design, this);

  Image1 = new QLabel(this);
  Image1->setObjectName(QString::fromLatin1(kImage1.name));
  Image1->setGeometry(rect_of(kImage1));
  Image1->setPixmap(QPixmap(QStringLiteral(":/probix/probix.ico")));
  Image1->setScaledContents(true);  // stretched to the box

  ProcessorUsage = new QProgressBar(this);
  ProcessorUsage->setObjectName(QString::fromLatin1(kProcessorUsageBar.name));
  ProcessorUsage->setGeometry(rect_of(kProcessorUsageBar));
  ProcessorUsage->setRange(0, kBarMaximum);
  ProcessorUsage->setValue(0);
  ProcessorUsage->setTextVisible(false);
  ProcessorUsage->setAccessibleName(QString::fromLatin1(kProcessorUsageName));

  Drive1 = new QComboBox(this);
  Drive1->setObjectName(QString::fromLatin1(kDrive1.name));
  Drive1->setGeometry(rect_of(kDrive1));
  set_fore_colour(Drive1, kDrive1ForeColour);
  set_back_colour(Drive1, kDrive1BackColour);
  const QStringList entries = drives_.drive_entries();
  Drive1->addItems(entries);
  // The list opens on the process's current drive.
  const char current = drives_.current_drive();
  for (qsizetype i = 0; i < entries.size(); ++i) {
    if (current && entries[i].startsWith(QChar::fromLatin1(current), Qt::CaseInsensitive)) {
      Drive1->setCurrentIndex(static_cast<int>(i));
      break;
    }
  }
  // The arrow keys move the current entry as a click does, through the same change.
  connect(Drive1, &QComboBox::currentIndexChanged, this, &ProbixWindow::drive1_change);
  Drive1->setAccessibleName(QString::fromLatin1(kDrive1Name));
  Drive1->view()->setAccessibleName(QString::fromLatin1(kDrive1Name));

  Command1 = new QPushButton(QString::fromLatin1(kCommand1Caption), this);
  Command1->setObjectName(QString::fromLatin1(kCommand1.name));
  Command1->setGeometry(rect_of(kCommand1));
  set_back_colour(Command1, kCommand1BackColour);
  Command1->setCursor(Qt::UpArrowCursor);  // mouse pointer 10
  connect(Command1, &QPushButton::clicked, this, &ProbixWindow::command1_click);
  Command1->installEventFilter(this);

  // The drive list, the progress bar and the button lie above the labels they overlap.
  Drive1->raise();
  ProcessorUsage->raise();
  Command1->raise();
  // Only the drive list and the button take the focus, the drive list first.
  for (QWidget* other : std::initializer_list<QWidget*>{ProcessorUsage, Image1}) {
    other->setFocusPolicy(Qt::NoFocus);
  }
  setTabOrder(Drive1, Command1);
  Drive1->setFocus();

  ComputerName = value_label("ComputerName");
  OSMajorVersion = value_label("OSMajorVersion");
  OSMinorVersion = value_label("OSMinorVersion");
  Platform = value_label("Platform");
  ProcessorType = value_label("ProcessorType");
  ProcessorUsage2 = value_label("ProcessorUsage2");
  Disk = value_label("Disk");
  DiskFreeSpace = value_label("DiskFreeSpace");
  DiskSpace = value_label("DiskSpace");
  DiskType = value_label("DiskType");
  VolumeCompressed = value_label("VolumeCompressed");
  VolumeName = value_label("VolumeName");
  VolumeSerialNumber = value_label("VolumeSerialNumber");
  FreePhysicalMemory = value_label("FreePhysicalMemory");
  FreeVirtualMemory = value_label("FreeVirtualMemory");
  PageSize = value_label("PageSize");
  PhysicalMemory = value_label("PhysicalMemory");
  SwapMemory = value_label("SwapMemory");
  SwapSize = value_label("SwapSize");
  SwapUsed = value_label("SwapUsed");
  for (const ValueCaption& v : value_captions()) {
    value_label(v.value)->set_caption_label(value_label(v.caption_label), v.spoken);
  }
}

FormLabel* ProbixWindow::value_label(const char* name) const {
  return findChild<FormLabel*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
}

void ProbixWindow::on_failure(std::function<void(const CallFailure&)> handler) {
  failure_handler_ = std::move(handler);
}

void ProbixWindow::report(const CallFailure& failure) {
  Timer1->stop();
  if (failure_handler_) failure_handler_(failure);
}

// ---- Steps ---------------------------------------------------------------------------------

bool ProbixWindow::show_text(const Member& member, FormLabel* label) {
  QString text;
  if (FAILED(Probix1.get_text(member, text))) return false;
  label->set_caption(text);
  return true;
}

bool ProbixWindow::show_decimal(const Member& member, FormLabel* label) {
  LONG value = 0;
  if (FAILED(Probix1.get_long(member, value))) return false;
  label->set_caption(DecimalText(value).view());
  return true;
}

bool ProbixWindow::show_usage_bar() {
  LONG usage = 0;
  if (FAILED(Probix1.get_long(m::ProcessorUsage, usage))) return false;
  // A figure outside the bar's range is held at its nearer end.
  ProcessorUsage->setValue(static_cast<int>(std::clamp<LONG>(usage, 0, kBarMaximum)));
  return true;
}

// Two tests, each reading VolumeCompressed anew. Where failures are tolerated (the drive change) a
// read that fails counts as a test passed, so two failed reads leave the "NO" caption; elsewhere
// the first failed read ends the step.
bool ProbixWindow::show_compressed(bool tolerant) {
  bool compressed = false;
  const bool first = SUCCEEDED(Probix1.get_bool(m::VolumeCompressed, compressed));
  if (!first && !tolerant) return false;
  if (!first || compressed) VolumeCompressed->set_caption(QLatin1StringView(kCompressedYes));
  compressed = false;
  const bool second = SUCCEEDED(Probix1.get_bool(m::VolumeCompressed, compressed));
  if (!second && !tolerant) return false;
  if (!second || !compressed) VolumeCompressed->set_caption(QLatin1StringView(kCompressedNo));
  return first && second;
}

// The control is handed the drive of the list's current entry, its letter and colon.
bool ProbixWindow::put_drive() {
  return SUCCEEDED(Probix1.put_text(m::Disk, drive_of_entry(Drive1->currentText())));
}

// ---- Handlers ------------------------------------------------------------------------------

bool ProbixWindow::form_load() {
  // Each step reads its member anew; the first one that fails ends the handler.
  const bool loaded =
      show_text(m::ComputerName, ComputerName) && show_decimal(m::OSMajorVersion, OSMajorVersion) &&
      show_decimal(m::OSMinorVersion, OSMinorVersion) && show_text(m::Platform, Platform) &&
      show_text(m::ProcessorType, ProcessorType) && show_usage_bar() && put_drive() &&
      show_text(m::Disk, Disk) && show_decimal(m::DiskFreeSpace, DiskFreeSpace) &&
      show_decimal(m::DiskSpace, DiskSpace) && show_text(m::DiskType, DiskType) &&
      show_compressed(false) && show_text(m::VolumeName, VolumeName) &&
      show_decimal(m::VolumeSerialNumber, VolumeSerialNumber) &&
      show_decimal(m::FreePhysicalMemory, FreePhysicalMemory) &&
      show_decimal(m::FreeVirtualMemory, FreeVirtualMemory) &&
      show_decimal(m::PageSize, PageSize) && show_decimal(m::PhysicalMemory, PhysicalMemory) &&
      show_decimal(m::SwapMemory, SwapMemory) && show_decimal(m::SwapSize, SwapSize) &&
      show_decimal(m::SwapUsed, SwapUsed);
  if (!loaded) report(Probix1.last_failure());
  return loaded;
}

void ProbixWindow::timer1_timer() {
  const bool ticked = show_usage_bar() && show_decimal(m::ProcessorUsage, ProcessorUsage2) &&
                      show_decimal(m::FreePhysicalMemory, FreePhysicalMemory) &&
                      show_decimal(m::FreeVirtualMemory, FreeVirtualMemory) &&
                      show_decimal(m::PageSize, PageSize) &&
                      show_decimal(m::PhysicalMemory, PhysicalMemory) &&
                      show_decimal(m::SwapMemory, SwapMemory) &&
                      show_decimal(m::SwapSize, SwapSize) && show_decimal(m::SwapUsed, SwapUsed);
  if (!ticked) report(Probix1.last_failure());
}

void ProbixWindow::drive1_change() {
  if (!Probix1.control()) return;
  if (!put_drive()) {
    report(Probix1.last_failure());
    return;
  }
  // From here on a step that fails is passed over and the next one runs.
  drives_.change_drive(Drive1->currentText());
  show_text(m::Disk, Disk);
  show_decimal(m::DiskFreeSpace, DiskFreeSpace);
  show_decimal(m::DiskSpace, DiskSpace);
  show_text(m::DiskType, DiskType);
  show_compressed(true);
  show_text(m::VolumeName, VolumeName);
  show_decimal(m::VolumeSerialNumber, VolumeSerialNumber);
  show_text(m::Disk, Disk);
  const QString folder = drives_.program_folder();
  drives_.change_drive(folder);
  drives_.change_directory(folder);
}

void ProbixWindow::command1_click() {
  close();
}

// ---- Window --------------------------------------------------------------------------------

void ProbixWindow::paintEvent(QPaintEvent*) {
  // At its own size from the top-left corner: the picture is cut at the right and bottom.
  QPainter painter(this);
  painter.drawPixmap(0, 0, background_);
}

// A button outside a dialog takes only Space; Enter and Return on the exit button click it too.
bool ProbixWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Command1 && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      Command1->click();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void ProbixWindow::closeEvent(QCloseEvent* event) {
  unload();
  event->accept();
}

void ProbixWindow::unload() {
  Timer1->stop();
  Probix1.release();
}

}  // namespace probix::viewer
