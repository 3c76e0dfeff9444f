// SPDX-License-Identifier: GPL-3.0-or-later
// The password of an encrypted iPhone backup, as the console merger takes it: the first line of
// --password-file's file, or, where standard input is a terminal, asked for on the terminal
// without echo, the echo given back on every way out (the fatal signals included, through the
// action ProcessSetup installs). Never from the command line; asked for only once a backup needs
// it, and wiped once its keys are derived.
#pragma once

#include <string>

#include "cli/CommandLine.h"
#include "exports/iphone/BackupCrypto.h"
#include "transcript/TranscriptRoles.h"

namespace pairloom::cli {

// The first line of `path`, without its line end. Unreadable, or an empty first line:
// SourceUnusable naming the file.
SecretBytes ReadPasswordFile(const std::string& path);

// Asks on the terminal for the password of the backup `description` names ("'FOLDER' (Anna's
// iPhone, 2024-01-05)"). Nothing typed: empty.
SecretBytes AskForPassword(const std::string& description);

// The run's secrets, their password from the command line's file or the terminal (or none,
// where neither is there); the derivation's progress drawn on `progress` where there is one.
BackupSecrets SecretsFor(const CommandLine& commandLine, ProgressSink* progress);

// How the console words a refusal of an encrypted backup for want of a password.
std::string PasswordNeededMessage(const std::string& coreMessage);

// Installed for SIGINT, SIGTERM, SIGHUP and SIGQUIT by ProcessSetup: while the password is
// asked for, the terminal's echo is given back before the signal's own action ends the program.
void InstallTerminalRestoration();

}  // namespace pairloom::cli
