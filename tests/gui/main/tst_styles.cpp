// The background picture: how it is tiled, how the Style menu chooses it,
// and what the next start shows.
#include "core/settings/Paths.h"
#include "core/settings/SettingsStore.h"
#include "gui/common/filedialogs.h"
#include "gui/common/raise.h"
#include "gui/main/forms.h"
#include "gui/main/main.h"
#include "gui/widgets/paintbox.h"
#include "gui/widgets/resizerpanel.h"
#include "support/GuiTestMain.h"
#include "support/ModalAnswerer.h"
#include "support/StartupFixture.h"
#include "support/StoreBuilder.h"
#include "support/TestWindows.h"

#include <QAction>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPainter>

#include <memory>

namespace {

const QString kUnset = QStringLiteral("<not stored>");

// Every pixel different from its neighbours, so a tile drawn one pixel off
// shows.
QImage patternImage(int w, int h, int seed)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(
                x, y, qRgb((x * 37 + y * 11 + seed * 50) & 255, (x * 5 + y * 71 + seed) & 255, (x ^ y) & 255));
    return image;
}

QString writeBitmap(const QString& path, const QImage& image)
{
    if (!image.save(path, "BMP"))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

bool sameImage(const QImage& a, const QImage& b)
{
    return a.convertToFormat(QImage::Format_RGB32) == b.convertToFormat(QImage::Format_RGB32);
}

// Which pixels differ from the tiling of `bitmap` anchored at (0, 0), within
// `area` of `target`; empty when none.
QString firstMismatch(const QImage& target, const QImage& bitmap, const QRect& area)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (target.pixel(x, y) != bitmap.pixel(x % bitmap.width(), y % bitmap.height()))
                return QStringLiteral("pixel (%1, %2)").arg(x).arg(y);
    return QString();
}

} // namespace

class TestStyles : public QObject, public TestWindows {
    Q_OBJECT

private:
    std::unique_ptr<TestEnvironment> m_env;
    QImage m_a, m_b;
    QString m_pathA, m_pathB;

    QString defaultSkin() const { return Paths::ProgramFolder() + QStringLiteral("skin1.bmp"); }
    QString skinSetting() const { return ReadSettingOrRaise(Setting::Skin, kUnset); }
    QImage picture() const { return *frmMain->BackgroundBitmap; }

    void restart()
    {
        DestroyAllForms();
        CreateAllForms();
    }

    void showMain()
    {
        frmMain->show();
        QVERIFY(QTest::qWaitForWindowExposed(frmMain));
    }

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        QDir(QCoreApplication::applicationDirPath()).mkdir(QStringLiteral("Archives"));
        QFile::remove(defaultSkin());
        StoreBuilder::makeStore(m_env->scratch(), QStringLiteral("Mail"), { QStringLiteral("Inbox.dbx") });
        StartupFixture::prepareKnownMachine(QDir::toNativeSeparators(m_env->scratch() + u'/'));
        m_a = patternImage(20, 10, 1);
        m_b = patternImage(30, 30, 2);
        m_pathA = writeBitmap(m_env->scratch() + QStringLiteral("/a.bmp"), m_a);
        m_pathB = writeBitmap(m_env->scratch() + QStringLiteral("/b.bmp"), m_b);
    }

    void cleanup()
    {
        FileDialogs::setAnswerer({});
        DestroyAllForms();
        QFile::remove(defaultSkin());
        m_env.reset();
    }

    // TileBitmap on its own: which tiles it draws for a clip rectangle. The
    // painter is not clipped, so a tile drawn outside the rectangle shows.
    void tileBitmap_data()
    {
        QTest::addColumn<QSize>("bitmapSize");
        QTest::addColumn<QSize>("areaSize");
        QTest::addColumn<QRect>("clip");
        QTest::addColumn<QRect>("drawn"); // the pixels covered by the tiles drawn
        QTest::newRow("1x1 fills the area")
            << QSize(1, 1) << QSize(50, 40) << QRect(0, 0, 50, 40) << QRect(0, 0, 50, 40);
        QTest::newRow("100x100 on 101x101: four tiles")
            << QSize(100, 100) << QSize(101, 101) << QRect(0, 0, 101, 101) << QRect(0, 0, 101, 101);
        QTest::newRow("larger than the area: its top-left part")
            << QSize(300, 200) << QSize(120, 90) << QRect(0, 0, 120, 90) << QRect(0, 0, 120, 90);
        QTest::newRow("partial repaint across tiles")
            << QSize(16, 16) << QSize(120, 90) << QRect(37, 21, 20, 30) << QRect(32, 16, 32, 48);
        QTest::newRow("partial repaint of exactly one tile")
            << QSize(16, 16) << QSize(120, 90) << QRect(32, 32, 16, 16) << QRect(32, 32, 16, 16);
        QTest::newRow("last pixel only") << QSize(100, 100) << QSize(101, 101) << QRect(100, 100, 1, 1)
                                         << QRect(100, 100, 1, 1);
    }

    void tileBitmap()
    {
        QFETCH(QSize, bitmapSize);
        QFETCH(QSize, areaSize);
        QFETCH(QRect, clip);
        QFETCH(QRect, drawn);
        const QImage bitmap = patternImage(bitmapSize.width(), bitmapSize.height(), 3);
        const QRgb sentinel = qRgb(1, 2, 3);
        QImage target(areaSize, QImage::Format_RGB32);
        target.fill(sentinel);
        {
            QPainter painter(&target);
            TfrmMain::TileBitmap(painter, bitmap, clip);
        }
        QCOMPARE(firstMismatch(target, bitmap, drawn), QString());
        for (int y = 0; y < areaSize.height(); ++y)
            for (int x = 0; x < areaSize.width(); ++x)
                if (!drawn.contains(x, y) && target.pixel(x, y) != sentinel)
                    QFAIL(qPrintable(QStringLiteral("drawn outside the touched tiles at (%1, %2)").arg(x).arg(y)));
    }

    void emptyBitmapDrawsNothing()
    {
        QImage target(40, 40, QImage::Format_RGB32);
        target.fill(Qt::green);
        const QImage before = target;
        {
            QPainter painter(&target);
            TfrmMain::TileBitmap(painter, QImage(), QRect(0, 0, 40, 40));
        }
        QCOMPARE(target, before);
    }

    // The paint box of the real window: tiles anchored at its top-left, the
    // same after the window grows, and a partial repaint puts them in the
    // same places.
    void paintBoxTilesThePicture()
    {
        WriteSettingOrRaise(Setting::Skin, m_pathA);
        CreateAllForms();
        showMain();
        TPaintBox* box = frmMain->PaintBox1;
        QCOMPARE(firstMismatch(box->grab().toImage(), m_a, box->rect()), QString());

        frmMain->resize(frmMain->width() + 137, frmMain->height() + 61);
        QTRY_COMPARE(box->size(), frmMain->NoBDEResizerPanel1->size());
        QCOMPARE(firstMismatch(box->grab().toImage(), m_a, box->rect()), QString());

        const QRect part(37, 23, 51, 29);
        QImage target(box->size(), QImage::Format_ARGB32_Premultiplied);
        target.fill(qRgb(1, 2, 3));
        // render() puts the region's top-left corner at the offset given.
        box->render(&target, part.topLeft(), QRegion(part), QWidget::RenderFlags());
        QCOMPARE(firstMismatch(target, m_a, part), QString());
        QCOMPARE(target.pixel(part.left() - 1, part.top()), qRgb(1, 2, 3));
    }

    void noPictureShowsThePlainColour()
    {
        CreateAllForms();
        showMain();
        QVERIFY(picture().isNull());
        TNoBDEResizerPanel* panel = frmMain->NoBDEResizerPanel1;
        const QImage shot = panel->grab().toImage();
        // The bottom-left corner lies outside the tree and the buttons.
        QCOMPARE(QColor(shot.pixel(2, shot.height() - 3)), panel->palette().color(QPalette::Button));
    }

    void startupLoad_data()
    {
        QTest::addColumn<bool>("defaultFile"); // skin1.bmp beside the program
        QTest::addColumn<QString>("stored"); // "": no Skin setting; "a": a.bmp; "missing": a missing file
        QTest::addColumn<QString>("expected"); // "": no picture; "a"; "default"
        QTest::newRow("nothing at all") << false << ""
                                        << "";
        QTest::newRow("default file, no setting") << true << ""
                                                  << "default";
        QTest::newRow("stored picture wins") << true << "a"
                                             << "a";
        QTest::newRow("stored file missing: default not tried") << true << "missing"
                                                                << "";
    }

    void startupLoad()
    {
        QFETCH(bool, defaultFile);
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        if (defaultFile)
            writeBitmap(defaultSkin(), m_b);
        if (stored == u"a")
            WriteSettingOrRaise(Setting::Skin, m_pathA);
        else if (stored == u"missing")
            WriteSettingOrRaise(Setting::Skin, m_env->scratch() + QStringLiteral("/gone.bmp"));
        const QString settingBefore = skinSetting();

        CreateAllForms();
        if (expected.isEmpty())
            QVERIFY(picture().isNull());
        else
            QVERIFY(sameImage(picture(), expected == u"a" ? m_a : m_b));
        QCOMPARE(skinSetting(), settingBefore); // the start-up load never writes Skin
    }

    // "&Load Other ...": the setting takes the chosen name before the load,
    // whatever the load makes of the file.
    void loadOther_data()
    {
        QTest::addColumn<QString>("content"); // what the chosen file holds
        QTest::addColumn<QString>("shown"); // picture afterwards: "a" (kept), "c" (new), "" (none)
        QTest::addColumn<QString>("nextStart");
        QTest::newRow("a bitmap") << "bitmap"
                                  << "c"
                                  << "c";
        QTest::newRow("not a bitmap") << "text"
                                      << "a"
                                      << "";
        QTest::newRow("a PNG named .bmp") << "png"
                                          << "a"
                                          << "";
        QTest::newRow("damaged bitmap") << "damaged"
                                        << "a"
                                        << "";
        QTest::newRow("zero bytes") << "empty"
                                    << ""
                                    << "";
        QTest::newRow("missing file") << "missing"
                                      << "a"
                                      << "";
    }

    void loadOther()
    {
        QFETCH(QString, content);
        QFETCH(QString, shown);
        QFETCH(QString, nextStart);
        const QImage c = patternImage(17, 23, 4);
        const QString chosen = QDir::toNativeSeparators(m_env->scratch() + QStringLiteral("/chosen.bmp"));
        if (content == u"bitmap") {
            writeBitmap(chosen, c);
        } else if (content == u"png") {
            c.save(chosen, "PNG");
        } else if (content != u"missing") {
            QByteArray bytes;
            if (content == u"text")
                bytes = "This is a note, not a picture.\r\n";
            else if (content == u"damaged")
                bytes = QByteArray("BM") + QByteArray(60, '\x7f');
            StoreBuilder::writeFile(m_env->scratch(), QStringLiteral("chosen.bmp"), bytes);
        }

        WriteSettingOrRaise(Setting::Skin, m_pathA);
        CreateAllForms();
        QVERIFY(sameImage(picture(), m_a));

        QList<FileDialogRequest> requests;
        FileDialogs::setAnswerer([&](const FileDialogRequest& r) {
            requests << r;
            return chosen;
        });
        ModalAnswerer answers; // nothing may be shown
        frmMain->LoadOther1->trigger();
        QVERIFY(answers.unexpected().isEmpty());
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].kind, FileDialogRequest::OpenPicture);
        QCOMPARE(requests[0].filter, QStringLiteral("Bitmaps (*.bmp)|*.bmp"));
        QCOMPARE(requests[0].title, QString());
        QCOMPARE(requests[0].initialDir, QString());

        QCOMPARE(skinSetting(), chosen);
        auto expect = [&](const QString& which) {
            if (which.isEmpty())
                return picture().isNull();
            return sameImage(picture(), which == u"a" ? m_a : c);
        };
        QVERIFY(expect(shown));
        restart();
        QVERIFY(expect(nextStart));
    }

    void loadOtherCancelled()
    {
        WriteSettingOrRaise(Setting::Skin, m_pathA);
        CreateAllForms();
        FileDialogs::setAnswerer([](const FileDialogRequest&) { return QString(); });
        frmMain->LoadOther1->trigger();
        QCOMPARE(skinSetting(), m_pathA);
        QVERIFY(sameImage(picture(), m_a));
    }

    // "&Default": skin1.bmp beside the program, stored before it is loaded.
    void defaultStyle_data()
    {
        QTest::addColumn<bool>("present");
        QTest::newRow("skin1.bmp present") << true;
        QTest::newRow("skin1.bmp missing") << false;
    }

    void defaultStyle()
    {
        QFETCH(bool, present);
        WriteSettingOrRaise(Setting::Skin, m_pathA);
        CreateAllForms();
        if (present)
            writeBitmap(defaultSkin(), m_b);
        frmMain->Preset11->trigger();
        QCOMPARE(skinSetting(), defaultSkin());
        QVERIFY(sameImage(picture(), present ? m_b : m_a));
        restart();
        if (present)
            QVERIFY(sameImage(picture(), m_b));
        else
            QVERIFY(picture().isNull());
    }

    void presetOtherThanTagOneDoesNothing()
    {
        WriteSettingOrRaise(Setting::Skin, m_pathA);
        writeBitmap(defaultSkin(), m_b);
        CreateAllForms();
        QAction other;
        other.setData(2);
        frmMain->Presets(&other);
        QCOMPARE(skinSetting(), m_pathA);
        QVERIFY(sameImage(picture(), m_a));
    }
};

NK_TEST_MAIN(TestStyles)
#include "tst_styles.moc"
