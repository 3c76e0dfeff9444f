// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the start without a display: the check that follows Qt's choice of platform, and
// the built program ending with one line instead of Qt's abort.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <map>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "app/DisplayCheck.h"
#include "tests/support/QtSupport.h"

using namespace pairloom;

namespace {

using Environment = std::map<std::string, std::string>;

// The lookup keeps a reference to the map, and the pointers it returns point into the map's
// strings, so the map must outlive both. A map written inside the call to DisplayAvailable lasts
// until that full expression ends, which is long enough. As with getenv, an unset name gives null
// and a name set to "" gives an empty string, so a check can tell them apart.
EnvironmentLookup LookupIn(const Environment& environment) {
  return [&environment](const char* name) -> const char* {
    const auto found = environment.find(name);
    return found == environment.end() ? nullptr : found->second.c_str();
  };
}

// A listening Unix socket where a Wayland compositor would have its own.
class FakeCompositor {
 public:
  FakeCompositor() {
    const std::string path = QFile::encodeName(dir_.path()).toStdString() + "/wayland-7";
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // string::copy adds no terminating null. The address was zeroed above and the copy stops one
    // byte short of the array, so a null always follows the path.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    // The steps short-circuit, so a failure only leaves listening_ false for the test to check.
    // Nothing ever calls accept: the kernel completes a client's connect while the queue of 4 has
    // room, and a reachability check needs no more.
    listening_ = fd_ >= 0 &&
                 bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                 listen(fd_, 4) == 0;
  }
  // Closing the descriptor does not remove the socket's file. That goes with the temporary folder,
  // whose member is destroyed after this body has run.
  ~FakeCompositor() {
    if (fd_ >= 0) close(fd_);
  }
  bool Listening() const { return listening_; }
  std::string RuntimeDir() const { return QFile::encodeName(dir_.path()).toStdString(); }

 private:
  QTemporaryDir dir_;
  int fd_ = -1;
  bool listening_ = false;
};

// An X display number that nothing serves.
const std::string kNoServer = ":4711";

// The program under test inherits the rest of the system's environment and loses only what could
// lead it to a display or choose a platform. Without the removal the result would depend on the
// session the tests run in.
QProcessEnvironment WithoutDisplay() {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name :
       {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE", "XDG_RUNTIME_DIR"})
    environment.remove(QString::fromLatin1(name));
  return environment;
}

}  // namespace

// Makes the map usable as a test data column. The alias matters here: written out, the comma
// between the map's two types would split the macro's argument.
Q_DECLARE_METATYPE(Environment)

class StartupTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Each row gives an argument list, an environment and the expected answer. An empty argument
  // list stands for the program's name alone.
  void displayCheckFollowsQtsChoice_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Environment>("environment");
    QTest::addColumn<bool>("available");
    const QStringList none;
    QTest::newRow("nothing set") << none << Environment{} << false;
    QTest::newRow("X11 display with no server")
        << none << Environment{{"DISPLAY", kNoServer}} << false;
    QTest::newRow("empty platform variable is unset")
        << none << Environment{{"QT_QPA_PLATFORM", ""}} << false;
    QTest::newRow("xcb asked for, no server")
        << none << Environment{{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", kNoServer}} << false;
    QTest::newRow("offscreen needs no display")
        << none << Environment{{"QT_QPA_PLATFORM", "offscreen"}} << true;
    QTest::newRow("minimal needs no display")
        << none << Environment{{"QT_QPA_PLATFORM", "minimal"}} << true;
    QTest::newRow("platform options are not names")
        << none << Environment{{"QT_QPA_PLATFORM", "offscreen:size=800x600"}} << true;
    // The xcb entry has no DISPLAY to use here, so the answer is true only if the check goes on to
    // the second name in the list.
    QTest::newRow("list falls back to offscreen")
        << none << Environment{{"QT_QPA_PLATFORM", "xcb;offscreen"}} << true;
    QTest::newRow("list of unreachable ones")
        << none << Environment{{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", kNoServer}} << false;
    // The environment has no DISPLAY, so xcb from the variable would give false. Only the argument
    // can make this row true; the next row swaps the two names and expects the opposite.
    QTest::newRow("argument wins over the variable")
        << QStringList{QStringLiteral("pairloom"), QStringLiteral("-platform"),
                       QStringLiteral("offscreen")}
        << Environment{{"QT_QPA_PLATFORM", "xcb"}} << true;
    QTest::newRow("argument names xcb")
        << QStringList{QStringLiteral("pairloom"), QStringLiteral("-platform"),
                       QStringLiteral("xcb")}
        << Environment{{"QT_QPA_PLATFORM", "offscreen"}} << false;
    // DISPLAY is not set, so the server's address comes from the argument alone.
    QTest::newRow("display argument with no server")
        << QStringList{QStringLiteral("pairloom"), QStringLiteral("-display"),
                       QString::fromStdString(kNoServer)}
        << Environment{} << false;
    QTest::newRow("wayland session without a compositor")
        << none << Environment{{"XDG_SESSION_TYPE", "wayland"}, {"XDG_RUNTIME_DIR", "/nonexistent"}}
        << false;
  }
  void displayCheckFollowsQtsChoice() {
    QFETCH(QStringList, arguments);
    QFETCH(Environment, environment);
    QFETCH(bool, available);
    std::vector<std::string> argv{"pairloom"};
    // A row's list already starts with the program's name, so it replaces the default argv instead
    // of being appended to it.
    if (!arguments.isEmpty()) {
      argv.clear();
      for (const QString& argument : arguments) argv.push_back(argument.toStdString());
    }
    QCOMPARE(DisplayAvailable(argv, LookupIn(environment)), available);
  }

  // A compositor's socket found the way a Wayland client finds it.
  void displayCheckReachesWayland() {
    FakeCompositor compositor;
    QVERIFY(compositor.Listening());
    const std::vector<std::string> argv{"pairloom"};
    // Three ways to name the socket: a bare name is joined to the runtime folder, a full path
    // works with no runtime folder set, and a wrong name in the right folder fails. The last shows
    // that an existing folder is not enough.
    QVERIFY(DisplayAvailable(argv, LookupIn({{"WAYLAND_DISPLAY", "wayland-7"},
                                             {"XDG_RUNTIME_DIR", compositor.RuntimeDir()}})));
    QVERIFY(DisplayAvailable(
        argv, LookupIn({{"WAYLAND_DISPLAY", compositor.RuntimeDir() + "/wayland-7"}})));
    QVERIFY(!DisplayAvailable(argv, LookupIn({{"WAYLAND_DISPLAY", "wayland-8"},
                                              {"XDG_RUNTIME_DIR", compositor.RuntimeDir()}})));
    // Asked for X11 only, the compositor does not count.
    QVERIFY(!DisplayAvailable(argv, LookupIn({{"QT_QPA_PLATFORM", "xcb"},
                                              {"WAYLAND_DISPLAY", "wayland-7"},
                                              {"XDG_RUNTIME_DIR", compositor.RuntimeDir()}})));
  }

  // The built program, where no display can be opened: one line, exit status 1, no abort.
  // A platform that passes the check but fails in Qt all the same ends the same way.
  void programWithoutADisplaySaysSo_data() {
    // An empty string in either column means that the variable stays unset, not that it is set to
    // nothing.
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("platform");
    QTest::newRow("no DISPLAY") << QString() << QString();
    QTest::newRow("DISPLAY without a server") << QString::fromStdString(kNoServer) << QString();
    QTest::newRow("platform Qt cannot start") << QString() << QStringLiteral("nosuchplatform");
  }
  void programWithoutADisplaySaysSo() {
    QFETCH(QString, display);
    QFETCH(QString, platform);
    QProcess program;
    QProcessEnvironment environment = WithoutDisplay();
    if (!display.isEmpty()) environment.insert(QStringLiteral("DISPLAY"), display);
    if (!platform.isEmpty()) environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    program.setProcessEnvironment(environment);
    program.start(test::BinFolder() + QStringLiteral("pairloom"), QStringList());
    QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
    QVERIFY(program.waitForFinished(60000));
    // An abort ends the process by a signal, which QProcess reports as CrashExit. The exit code is
    // meaningful only after this check.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    // The whole of standard error is compared, so a message of Qt's own beside the program's line
    // would fail the test as well.
    QCOMPARE(program.readAllStandardError(), QByteArray(kNoDisplayMessage) + '\n');
    QCOMPARE(program.readAllStandardOutput(), QByteArray());
  }

  // --help and --version need no display and no Qt: standard output, exit status 0, nothing
  // on standard error; Qt's options beside them change nothing, and "--" ends the options.
  void informationWithoutADisplay_data() {
    // An empty firstLine marks a row whose arguments must not be taken as a request for
    // information.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("firstLine");
    const QByteArray usage = "Usage: pairloom [OPTION]... [QT_OPTION]...";
    const QByteArray version = QByteArray("pairloom ") + PAIRLOOM_VERSION;
    QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << usage;
    QTest::newRow("-h") << QStringList{QStringLiteral("-h")} << usage;
    QTest::newRow("--version") << QStringList{QStringLiteral("--version")} << version;
    QTest::newRow("-V") << QStringList{QStringLiteral("-V")} << version;
    // Qt could not start with this platform, so a printed version shows that the option is
    // answered before Qt gets its turn.
    QTest::newRow("after a Qt option")
        << QStringList{QStringLiteral("-platform"), QStringLiteral("nosuchplatform"),
                       QStringLiteral("--version")}
        << version;
    QTest::newRow("after --") << QStringList{QStringLiteral("--"), QStringLiteral("--help")}
                              << QByteArray();
  }
  void informationWithoutADisplay() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, firstLine);
    QProcess program;
    program.setProcessEnvironment(WithoutDisplay());
    program.start(test::BinFolder() + QStringLiteral("pairloom"), arguments);
    QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
    QVERIFY(program.waitForFinished(60000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    const QByteArray out = program.readAllStandardOutput();
    const QByteArray err = program.readAllStandardError();
    if (firstLine.isEmpty()) {
      // No option left: the program goes on to look for a display, and finds none.
      QCOMPARE(program.exitCode(), 1);
      QCOMPARE(err, QByteArray(kNoDisplayMessage) + '\n');
      QCOMPARE(out, QByteArray());
      return;
    }
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(err, QByteArray());
    QCOMPARE(out.left(out.indexOf('\n')), firstLine);
    QVERIFY(out.endsWith('\n'));
  }

  // An option neither the program nor Qt takes is a usage error before anything else, with
  // or without a display; Qt's options, their values and what follows "--" are not. The
  // first of them in order decides, as in the console merger.
  void unknownOptionIsAUsageError_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("problem");
    QTest::addColumn<bool>("withDisplay");
    const auto list = [](std::initializer_list<const char*> words) {
      QStringList arguments;
      for (const char* word : words) arguments << QString::fromUtf8(word);
      return arguments;
    };
    QTest::newRow("long option") << list({"--frobnicate"})
                                 << QByteArray("unrecognized option '--frobnicate'") << false;
    QTest::newRow("long option, with a display")
        << list({"--frobnicate"}) << QByteArray("unrecognized option '--frobnicate'") << true;
    QTest::newRow("short option") << list({"-x"}) << QByteArray("unrecognized option '-x'") << true;
    QTest::newRow("the merger's option")
        << list({"--lead-name=A"}) << QByteArray("unrecognized option '--lead-name=A'") << false;
    QTest::newRow("after Qt options and their values")
        << list({"-style", "fusion", "-reverse", "--session", "id", "--nosuch"})
        << QByteArray("unrecognized option '--nosuch'") << true;
    QTest::newRow("before --help")
        << list({"--nosuch", "--help"}) << QByteArray("unrecognized option '--nosuch'") << false;
    QTest::newRow("Qt option without its value")
        << list({"-platform"}) << QByteArray("option '-platform' requires an argument") << false;
    QTest::newRow("a value is not taken for an option")
        << list({"-qwindowtitle", "--nosuch", "-z"}) << QByteArray("unrecognized option '-z'")
        << true;
  }
  void unknownOptionIsAUsageError() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, problem);
    QFETCH(bool, withDisplay);
    QProcess program;
    QProcessEnvironment environment = WithoutDisplay();
    // The offscreen platform is a display that always opens: the program would stay open.
    if (withDisplay)
      environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    program.start(test::BinFolder() + QStringLiteral("pairloom"), arguments);
    QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
    if (!program.waitForFinished(20000)) {
      program.kill();
      program.waitForFinished();
      QFAIL("pairloom opened its window instead of refusing the option");
    }
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 2);
    QCOMPARE(program.readAllStandardError(),
             "pairloom: " + problem + "\nTry 'pairloom --help' for more information.\n");
    QCOMPARE(program.readAllStandardOutput(), QByteArray());
  }

  // Qt's own options reach Qt: with them the window opens on the offscreen platform and stays
  // open until it is ended, and "--" leaves what follows it alone.
  void qtOptionsOpenTheWindow_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("-platform") << QStringList{QStringLiteral("-platform"),
                                              QStringLiteral("offscreen")};
    QTest::newRow("double dashes, joined value, flags")
        << QStringList{QStringLiteral("--platform"),       QStringLiteral("offscreen"),
                       QStringLiteral("-style=fusion"),    QStringLiteral("-reverse"),
                       QStringLiteral("-qwindowgeometry"), QStringLiteral("800x600+0+0")};
    QTest::newRow("after --") << QStringList{QStringLiteral("-platform"),
                                             QStringLiteral("offscreen"), QStringLiteral("--"),
                                             QStringLiteral("--nosuch")};
  }
  void qtOptionsOpenTheWindow() {
    QFETCH(QStringList, arguments);
    QProcess program;
    program.setProcessEnvironment(WithoutDisplay());
    program.start(test::BinFolder() + QStringLiteral("pairloom"), arguments);
    QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
    const bool ended = program.waitForFinished(3000);
    if (!ended) {
      program.terminate();
      if (!program.waitForFinished(10000)) program.kill();
      program.waitForFinished();
    }
    QVERIFY2(!ended,
             "pairloom ended instead of opening its window: " + program.readAllStandardError());
    QVERIFY(!program.readAllStandardError().contains("pairloom:"));
  }

  // A full standard output is a failure, not a silent success.
  void informationToAFullOutputFails() {
    QProcess program;
    program.setProcessEnvironment(WithoutDisplay());
    // Every write to /dev/full fails for lack of space. Buffered output may meet that error only
    // when it is flushed, so the exit status is right only if the program notices a failure that
    // late.
    program.setStandardOutputFile(QStringLiteral("/dev/full"));
    program.start(test::BinFolder() + QStringLiteral("pairloom"), {QStringLiteral("--help")});
    QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
    QVERIFY(program.waitForFinished(60000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
  }

  // The window's manual page names every option its --help names, has the sections a manual
  // page of a command has, and each page points to the other program.
  void manualPagesMatchTheProgramsAndEachOther() {
    const auto page = [](const char* path) {
      QByteArray text = test::ReadFile(QString::fromUtf8(path));
      // roff's escaped minus is an ordinary hyphen here.
      text.replace("\\-", "-");
      return text;
    };
    const QByteArray window = page(PAIRLOOM_WINDOW_MAN_PAGE);
    const QByteArray merger = page(PAIRLOOM_MERGE_MAN_PAGE);
    for (const QByteArray& section :
         {QByteArray(".SH OPTIONS"), QByteArray(".SH EXIT STATUS"), QByteArray(".SH SEE ALSO")})
      QVERIFY2(window.contains(section), section.constData());
    // Cuts the page from the section's heading to its end, so that a mention of the other program
    // earlier in the page does not count.
    const auto seeAlso = [](const QByteArray& text) {
      return text.mid(text.indexOf(".SH SEE ALSO"));
    };
    QVERIFY(seeAlso(window).contains(".BR pairloom-merge (1)"));
    QVERIFY(seeAlso(merger).contains(".BR pairloom (1)"));

    QProcess program;
    program.setProcessEnvironment(WithoutDisplay());
    program.start(test::BinFolder() + QStringLiteral("pairloom"), {QStringLiteral("--help")});
    QVERIFY(program.waitForFinished(60000));
    int options = 0;
    for (const QByteArray& line : program.readAllStandardOutput().split('\n')) {
      // Only lines indented by exactly two spaces and then a dash list options; the usage line and
      // any deeper indented text are passed over.
      if (!line.startsWith("  -")) continue;
      // "  -h, --help   text" and "  -platform NAME   text": each option before the text.
      for (const QByteArray& word : line.trimmed().split(' ')) {
        // Splitting "-h, --help   text" at single blanks gives "-h,", "--help", two empty words
        // and "text". The first empty word ends the loop, so a dash in the description is not
        // taken for an option. For "-platform NAME" the loop ends at NAME.
        if (!word.startsWith('-')) break;
        const QByteArray option = word.endsWith(',') ? word.chopped(1) : word;
        ++options;
        QVERIFY2(window.contains(option), option.constData());
      }
    }
    // Guards the loop above: if the help's layout changed, no line would match and the test would
    // pass without comparing anything. The two information options with their short forms already
    // make four.
    QVERIFY2(options >= 4, "the help lists its options as \"  -x, --long  text\"");
  }
};

// Supplies main(), which creates the Qt application object before the tests run. The class with
// Q_OBJECT is declared in this source, so moc's output has to be included after it.
QTEST_MAIN(StartupTest)
#include "StartupTest.moc"
