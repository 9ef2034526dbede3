// The window as designed: every control's place and size in pixels (15 twips to the pixel), the
// fixed size and title-bar buttons, colours, borders, alignment, stacking and focus.
#include <QIcon>
#include <QPushButton>
#include <QTimer>

#include "viewer_fixture.h"

namespace probix::viewer::testing {
namespace {

struct Placed {
  const char* name;
  int x, y, width, height;
};

// Every control's rectangle in the client area, in pixels.
constexpr Placed kPlaces[] = {
    {"Label7", 254, 14, 111, 17},           {"ComputerName", 368, 12, 181, 19},
    {"Label8", 224, 34, 141, 17},           {"OSMajorVersion", 368, 32, 25, 19},
    {"OSMinorVersion", 396, 32, 21, 19},    {"Label2", 266, 54, 97, 17},
    {"Platform", 368, 52, 181, 21},         {"Label3", 302, 76, 63, 17},
    {"ProcessorType", 368, 76, 181, 17},    {"Label5", 256, 98, 109, 17},
    {"ProcessorUsage2", 488, 96, 61, 17},   {"Label1", 240, 124, 127, 17},
    {"Label6", 228, 146, 143, 17},          {"Disk", 370, 144, 181, 17},
    {"Label14", 238, 164, 131, 17},         {"DiskFreeSpace", 370, 162, 181, 17},
    {"Label15", 210, 182, 157, 17},         {"DiskSpace", 370, 180, 181, 17},
    {"Label16", 276, 200, 91, 17},          {"DiskType", 370, 200, 181, 17},
    {"Label17", 192, 218, 175, 17},         {"VolumeCompressed", 370, 218, 181, 17},
    {"Label18", 294, 236, 73, 17},          {"VolumeName", 370, 238, 181, 17},
    {"Label19", 244, 256, 123, 17},         {"VolumeSerialNumber", 370, 256, 181, 17},
    {"FreePhysicalMemory", 8, 138, 79, 17}, {"Label9", 88, 138, 87, 17},
    {"FreeVirtualMemory", 8, 158, 79, 17},  {"Label10", 88, 158, 87, 17},
    {"PageSize", 8, 176, 79, 17},           {"Label11", 88, 176, 97, 17},
    {"PhysicalMemory", 8, 194, 79, 17},     {"Label12", 88, 194, 87, 17},
    {"SwapMemory", 8, 212, 79, 17},         {"Label13", 88, 212, 87, 17},
    {"SwapSize", 8, 230, 79, 17},           {"Label20", 88, 230, 87, 17},
    {"SwapUsed", 8, 248, 79, 17},           {"Label21", 88, 248, 99, 17},
    {"Label4", 70, 286, 415, 17},           {"Image1", 20, 18, 49, 43},
    {"ProcessorUsage", 368, 96, 119, 19},   {"Drive1", 370, 124, 181, 21},
    {"Command1", 450, 276, 101, 25},
};

using Layout = ViewerTest;

TEST_F(Layout, EveryControlInItsPlace) {
  EXPECT_EQ(window().findChildren<FormLabel*>().size(), 41);
  for (const Placed& p : kPlaces) {
    auto* control =
        window().findChild<QWidget*>(QString::fromLatin1(p.name), Qt::FindDirectChildrenOnly);
    ASSERT_NE(control, nullptr) << p.name;
    EXPECT_EQ(control->geometry(), QRect(p.x, p.y, p.width, p.height)) << p.name;
  }
}

TEST_F(Layout, FixedSizeWindowWithoutMaximise) {
  ProbixWindow& w = window();
  EXPECT_EQ(w.windowTitle(), QStringLiteral("Vizudu Zavirarudad UZI!!   WOW!!"));
  EXPECT_EQ(w.minimumSize(), QSize(565, 307));
  EXPECT_EQ(w.maximumSize(), QSize(565, 307));
  EXPECT_EQ(w.pos(), QPoint(57, 111));
  const Qt::WindowFlags flags = w.windowFlags();
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
  const QList<QSize> sizes = w.windowIcon().availableSizes();
  EXPECT_TRUE(sizes.contains(QSize(32, 32)) && sizes.contains(QSize(16, 16)));
}

TEST_F(Layout, LabelColoursBordersAndAlignment) {
  struct Look {
    const char* name;
    QRgb colour;
    bool border;
    bool centred;
  };
  // The design's &H00BBGGRR& colours, here as red, green, blue.
  const Look looks[] = {
      {"Label7", qRgb(0, 0, 255), false, true},
      {"ComputerName", qRgb(255, 0, 0), true, false},
      {"Label8", qRgb(0, 0, 255), false, true},
      {"OSMinorVersion", qRgb(0, 0, 255), true, false},
      {"Label2", qRgb(0, 0, 255), false, true},
      {"Label3", qRgb(0, 0, 255), false, true},
      {"Label5", qRgb(0, 0, 255), false, true},
      {"ProcessorUsage2", qRgb(255, 0, 0), true, false},
      {"Label1", qRgb(0, 0, 255), false, false},
      {"VolumeSerialNumber", qRgb(0, 0, 255), true, false},
      {"FreePhysicalMemory", qRgb(128, 0, 0), true, false},
      {"Label21", qRgb(128, 0, 0), false, false},
      {"Label4", qRgb(0, 0, 255), false, false},
  };
  for (const Look& look : looks) {
    FormLabel* l = label(look.name);
    EXPECT_EQ(l->palette().color(QPalette::WindowText).rgb(), look.colour) << look.name;
    EXPECT_EQ(l->has_border(), look.border) << look.name;
    EXPECT_EQ(bool(l->alignment() & Qt::AlignHCenter), look.centred) << look.name;
    EXPECT_FALSE(l->autoFillBackground()) << look.name;
  }
  EXPECT_FALSE(caption("Label4").isEmpty());
}

// The credit line names the unit of the memory and disk figures, and the button that covers its
// right end hides none of it.
TEST_F(Layout, CreditLineNamesTheUnitInSight) {
  FormLabel* credit = label("Label4");
  EXPECT_TRUE(credit->text().contains(QStringLiteral("megabytes")));
  auto* button = window().findChild<QPushButton*>(QStringLiteral("Command1"));
  const int text_right = credit->x() + credit->contentsRect().x() +
                         credit->fontMetrics().horizontalAdvance(credit->text());
  EXPECT_LT(text_right, button->x());
}

// The forms runtime wraps a caption that is wider than its label, which would cut it off.
TEST_F(Layout, EveryDesignedCaptionFitsOnOneLine) {
  for (FormLabel* l : window().findChildren<FormLabel*>()) {
    const int width = l->fontMetrics().horizontalAdvance(l->text());
    EXPECT_LE(width, l->contentsRect().width()) << l->objectName().toStdString();
  }
  QPushButton* button = window().findChild<QPushButton*>(QStringLiteral("Command1"));
  EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()), button->width());
}

TEST_F(Layout, DriveListBarButtonAndTimer) {
  QComboBox* list = drive_list();
  EXPECT_EQ(list->palette().color(QPalette::Text).rgb(), qRgb(0, 0, 192));
  EXPECT_EQ(list->palette().color(QPalette::Base).rgb(), qRgb(0, 255, 255));
  EXPECT_EQ(bar()->minimum(), 0);
  EXPECT_EQ(bar()->maximum(), 101);

  auto* button = window().findChild<QPushButton*>(QStringLiteral("Command1"));
  EXPECT_EQ(button->text(), QStringLiteral("Exit Probix"));
  EXPECT_EQ(button->cursor().shape(), Qt::UpArrowCursor);
  EXPECT_EQ(button->palette().color(QPalette::Button).rgb(), qRgb(0, 0, 255));

  auto* image = window().findChild<QLabel*>(QStringLiteral("Image1"));
  EXPECT_TRUE(image->hasScaledContents());
  EXPECT_EQ(image->pixmap().size(), QSize(32, 32));

  auto* timer = window().findChild<QTimer*>(QStringLiteral("Timer1"));
  EXPECT_EQ(timer->interval(), 45);
  EXPECT_TRUE(timer->isActive());
}

TEST_F(Layout, DriveListOpensOnTheCurrentDrive) {
  QStringList entries;
  for (int i = 0; i < drive_list()->count(); ++i) entries << drive_list()->itemText(i);
  EXPECT_EQ(entries, QStringList({"a:", "c: [SYSTEM]", "d:", "e:"}));
  EXPECT_EQ(drive_list()->currentText(), QStringLiteral("c: [SYSTEM]"));
}

TEST_F(Layout, DriveListBarAndButtonLieAboveTheLabels) {
  // The drive list covers the top row of label Disk, the button the right end of the credit line.
  struct Overlap {
    QPoint point;
    const char* above;
  };
  const Overlap overlaps[] = {{{400, 144}, "Drive1"}, {{470, 290}, "Command1"}};
  for (const Overlap& o : overlaps) {
    QWidget* top = window().childAt(o.point);
    while (top && top->parentWidget() != &window()) top = top->parentWidget();
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->objectName().toStdString(), o.above);
  }
}

TEST_F(Layout, DriveListFirstInTabOrderWithTheFocus) {
  window().show();
  QWidget* list = drive_list();
  EXPECT_EQ(window().focusWidget(), list);
  QWidget* next = list->nextInFocusChain();
  while (next != list && !(next->focusPolicy() & Qt::TabFocus)) next = next->nextInFocusChain();
  EXPECT_EQ(next->objectName(), QStringLiteral("Command1"));
}

// The picture is drawn at its own size from the top-left corner, and shows through the labels.
TEST_F(Layout, BackgroundUnscaledAndThroughTheLabels) {
  const QImage picture(QString::fromLatin1(PROBIX_VIEWER_ASSETS "/background.bmp"));
  ASSERT_EQ(picture.size(), QSize(640, 480));
  const QImage shown = window().grab().toImage();
  ASSERT_EQ(shown.size(), QSize(565, 307));
  // Open ground, then the inside of the empty OSMinorVersion label (back colour not drawn).
  for (QPoint p :
       {QPoint(2, 2), QPoint(150, 80), QPoint(564, 306), QPoint(200, 120), QPoint(406, 42)}) {
    EXPECT_EQ(shown.pixel(p), picture.pixel(p)) << p.x() << "," << p.y();
  }
}

}  // namespace
}  // namespace probix::viewer::testing
