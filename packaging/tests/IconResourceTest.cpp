// SPDX-License-Identifier: GPL-3.0-or-later
// The application icon as the window loads it from its resources: the SVG must render at the
// sizes a desktop asks for, and the PNG fallback must still show the same picture.
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QTest>

namespace {

const QString kSvgIcon = QStringLiteral(":/icons/pairloom.svg");
const QString kPngIcon = QStringLiteral(":/icons/pairloom.png");

QImage RenderSvg(int size) {
  return QIcon(kSvgIcon).pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32);
}

}  // namespace

class IconResourceTest : public QObject {
  Q_OBJECT

 private slots:
  // Without the plugin the window would fall back to the PNG: the package must pull it in.
  void svgPluginPresent() { QVERIFY(QImageReader::supportedImageFormats().contains("svg")); }

  void svgRendersAtSize_data() {
    QTest::addColumn<int>("size");
    for (int size : {16, 32, 48, 256}) QTest::newRow(qPrintable(QString::number(size))) << size;
  }
  void svgRendersAtSize() {
    QFETCH(int, size);
    const QImage image = RenderSvg(size);
    QCOMPARE(image.size(), QSize(size, size));
    // An opaque tile with rounded, transparent corners: not blank, not a plain square.
    QCOMPARE(qAlpha(image.pixel(size / 2, size / 2)), 255);
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
  }

  // The committed PNGs are rendered from the SVG by another renderer; a large difference means
  // the SVG changed and render-icons.sh was not run.
  void pngFallbackShowsTheSvgPicture() {
    const QImage png = QImage(kPngIcon).convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(png.size(), QSize(256, 256));
    const QImage svg = RenderSvg(256);
    QCOMPARE(svg.size(), png.size());
    qint64 difference = 0;
    for (int y = 0; y < png.height(); ++y) {
      for (int x = 0; x < png.width(); ++x) {
        const QRgb a = png.pixel(x, y), b = svg.pixel(x, y);
        difference += qAbs(qRed(a) - qRed(b)) + qAbs(qGreen(a) - qGreen(b)) +
                      qAbs(qBlue(a) - qBlue(b)) + qAbs(qAlpha(a) - qAlpha(b));
      }
    }
    const double meanPerChannel = double(difference) / (256.0 * 256.0 * 4.0);
    QVERIFY2(meanPerChannel < 2.0, qPrintable(QString("mean difference %1").arg(meanPerChannel)));
  }
};

QTEST_MAIN(IconResourceTest)
#include "IconResourceTest.moc"
