#include <QtTest>
class UiLayerTest : public QObject {
  Q_OBJECT
};
QTEST_MAIN(UiLayerTest)
#include "UiLayerTest.moc"
