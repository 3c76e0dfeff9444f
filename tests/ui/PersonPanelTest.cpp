#include <QtTest>
class PersonPanelTest : public QObject {
  Q_OBJECT
};
QTEST_MAIN(PersonPanelTest)
#include "PersonPanelTest.moc"
