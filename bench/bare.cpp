// SPDX-License-Identifier: GPL-3.0-or-later
// pairloom-bench-bare: the window's memory floor. A bare program that holds one transcript in
// one QPlainTextEdit, set up as the result view is (no wrap, the view's font), shown offscreen
// and painted once. The transcript's bytes and the decoded text are let go before the view is
// shown, so what stays is Qt's document and whatever Qt needs to show it.
//
// Usage: pairloom-bench-bare TRANSCRIPT_FILE   (Windows-1251, CR LF, as pairloom-merge writes)
// Prints the time to fill and show the view, the line count and the resident memory at the end.
#include <QApplication>
#include <QPlainTextEdit>
#include <QString>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ResidentMemory.h"
#include "ui/controls/Cp1251Text.h"
#include "ui/controls/Fonts.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pairloom-bench-bare TRANSCRIPT_FILE\n");
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  pairloom::RegisterFontSubstitutes();
  QPlainTextEdit view;
  view.resize(671, 145);
  view.setFont(pairloom::ResultFont());
  view.setLineWrapMode(QPlainTextEdit::NoWrap);
  view.show();
  QApplication::processEvents();

  const auto start = std::chrono::steady_clock::now();
  {
    QString text;
    {
      std::ifstream file(argv[1], std::ios::binary);
      if (!file) {
        std::fprintf(stderr, "pairloom-bench-bare: cannot open %s\n", argv[1]);
        return 1;
      }
      file.seekg(0, std::ios::end);
      std::string bytes(static_cast<std::size_t>(file.tellg()), '\0');
      file.seekg(0);
      file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      // The view's lines end in '\n'; the file's in CR LF.
      std::size_t kept = 0;
      for (std::size_t i = 0; i < bytes.size(); ++i)
        if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n'))
          bytes[kept++] = bytes[i];
      bytes.resize(kept);
      text = pairloom::Cp1251ToQString(bytes);
    }
    view.document()->setUndoRedoEnabled(false);
    view.setPlainText(text);
  }
  QApplication::processEvents();
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  const int lines = view.document()->blockCount() - 1;
  std::printf("Bare view: %.1f ms, %d lines, %ld KiB resident\n", took.count(), lines,
              pairloom::bench::ResidentKiB());
  std::fflush(stdout);
  std::_Exit(lines > 0 ? 0 : 1);
}
