#include "app/MainWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QScreen>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

namespace {
const char* const Longest = "App 10.00 Boot 10.00 Korvel Dongle";

// Whether the widget shows all of its text (or, for a control, all that it
// needs) at its present size; the reason when it does not.
QString Clipped(const QWidget* widget)
{
    const QSize need = widget->minimumSizeHint();
    if (widget->width() < need.width() || widget->height() < need.height())
        return QStringLiteral("%1 is %2x%3, needs %4x%5")
            .arg(widget->objectName())
            .arg(widget->width())
            .arg(widget->height())
            .arg(need.width())
            .arg(need.height());
    const auto* label = qobject_cast<const QLabel*>(widget);
    if (!label)
        return QString();
    const QRect text = label->fontMetrics().boundingRect(label->text());
    if (text.width() > label->contentsRect().width() ||
        label->fontMetrics().height() > label->contentsRect().height())
        return QStringLiteral("%1 shows \"%2\" (%3 px) in %4 px")
            .arg(label->objectName(), label->text())
            .arg(text.width())
            .arg(label->contentsRect().width());
    return QString();
}
} // namespace

// The window on a real X server (Xvfb) at the density ctest gives it: every
// text whole, every control at least the size it asks for and inside the
// window, at the default size and at the smallest the window allows. A
// screenshot per density is left in the working folder to look at.
class TestWindowLayout : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void scaledToTheScreen();
    void defaultSizeKept();
    void nothingClipped_data();
    void nothingClipped();
    void arrangement();

private:
    template <typename T> T* Child(const char* name) const { return Window->findChild<T*>(name); }
    QRect Place(const char* name) const;

    QTemporaryDir Settings;
    MainWindow* Window = nullptr;
    int Dpi = 0;
};

void TestWindowLayout::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, Settings.path());
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Qt reports the physical density in its scaled pixels.
    Dpi = qRound(screen->physicalDotsPerInch() * screen->devicePixelRatio());
    qInfo("screen %d dpi, device pixel ratio %.2f, logical %.0f dpi", Dpi,
          screen->devicePixelRatio(), screen->logicalDotsPerInch());
}

void TestWindowLayout::init()
{
    Window = new MainWindow;
    Window->show();
    QVERIFY(QTest::qWaitForWindowExposed(Window));
}

void TestWindowLayout::cleanup()
{
    delete Window;
    QFile::remove(Settings.filePath("Halvorn/KorvelFM.conf"));
}

QRect TestWindowLayout::Place(const char* name) const
{
    const auto* widget = Child<QWidget>(name);
    return QRect(widget->mapTo(Window, QPoint(0, 0)), widget->size());
}

// Texts grow with the screen's density and the boxes with them: what the
// window paints per inch is the same at every density.
void TestWindowLayout::scaledToTheScreen()
{
    const QScreen* screen = Window->screen();
    const double devicePerInch = screen->logicalDotsPerInch() * screen->devicePixelRatio();
    qInfo("window %dx%d, painted at %.0f device pixels per inch", Window->width(), Window->height(),
          devicePerInch);
    QVERIFY2(qAbs(devicePerInch - Dpi) <= Dpi * 0.1, qPrintable(QString::number(devicePerInch)));
    const QPixmap shot = Window->grab();
    QCOMPARE(shot.width(), qRound(Window->width() * shot.devicePixelRatio()));
    QVERIFY(shot.save(QStringLiteral("window-%1dpi.png").arg(Dpi)));
}

// At 96 dpi the window opens at the size it always had on a first run.
void TestWindowLayout::defaultSizeKept()
{
    if (Window->screen()->devicePixelRatio() != 1.0)
        QSKIP("the default size is kept at 96 dpi");
    QCOMPARE(Window->size(), QSize(300, 300));
    QVERIFY(Window->minimumSizeHint().width() <= 300);
    QVERIFY(Window->minimumSizeHint().height() <= 300);
}

void TestWindowLayout::nothingClipped_data()
{
    QTest::addColumn<bool>("smallest");
    QTest::newRow("default size") << false;
    QTest::newRow("smallest size") << true;
}

void TestWindowLayout::nothingClipped()
{
    QFETCH(bool, smallest);

    Child<QLabel>("KorvelInfoTxt")->setText(Longest);
    QMetaObject::invokeMethod(Window, "GotRssi", Q_ARG(int, -128));
    QMetaObject::invokeMethod(Window, "StateChanged", Q_ARG(char, 3));
    QMetaObject::invokeMethod(Window, "OnDTMF", Q_ARG(char, '#'));
    if (smallest)
        Window->resize(Window->minimumSizeHint());
    QTRY_VERIFY(!Window->centralWidget()->layout()->geometry().isEmpty());
    QApplication::processEvents();
    if (smallest)
        QVERIFY(Window->size() == Window->minimumSizeHint());
    const QRect central = Window->centralWidget()->rect();
    int checked = 0;
    for (const QWidget* widget : Window->centralWidget()->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(Window) || widget->parentWidget() != Window->centralWidget())
            continue;
        ++checked;
        const QString clipped = Clipped(widget);
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped));
        QVERIFY2(central.contains(widget->geometry()), qPrintable(widget->objectName()));
    }
    QVERIFY(checked >= 15);
    if (smallest)
        QVERIFY(Window->grab().save(QStringLiteral("window-%1dpi-smallest.png").arg(Dpi)));
}

// The controls keep the places they always had relative to each other.
void TestWindowLayout::arrangement()
{
    const QRect dtmf = Place("label_DTMF");
    const QRect start = Place("pushButtonStart");
    const QRect stop = Place("pushButtonStop");
    const QRect remote = Place("checkBox_Remote");
    const QRect frequency = Place("doubleSpinBoxFreq");
    const QRect squelch = Place("horizontalSlider_Squelch");
    const QRect signal = Place("progressBarRSSI");
    const QRect info = Place("KorvelInfoTxt");
    QVERIFY(dtmf.right() < start.left());
    QVERIFY(start.bottom() < stop.top());
    QCOMPARE(start.left(), stop.left());
    QVERIFY(start.right() < remote.left());
    QVERIFY(stop.bottom() < frequency.top());
    QVERIFY(frequency.bottom() < squelch.top());
    QVERIFY(squelch.bottom() < signal.top());
    QVERIFY(signal.bottom() < info.top());
    QCOMPARE(squelch.width(), signal.width());
}

int main(int argc, char* argv[])
{
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication app(argc, argv);
    TestWindowLayout test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowlayout.moc"
