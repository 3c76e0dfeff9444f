// SPDX-License-Identifier: GPL-3.0-or-later
// The transcript builder: merges two participants' messages into day-grouped transcript lines.
// It owns no window; it reads and writes through the roles of TranscriptRoles.h, which it
// borrows for one run and keeps none of afterwards. What it merges is listed once, before the run:
// two folders by the builder itself, or whatever the front end listed or loaded (RunMessages).
#pragma once

#include <string>
#include <string_view>

#include "base/DateTime.h"
#include "transcript/ReadAheadOptions.h"
#include "transcript/RunMessages.h"
#include "transcript/TranscriptRoles.h"

namespace pairloom {

// The time of day at which a day group ends: 03:00.
inline constexpr TDateTime DayBoundaryTime = 3.0 / 24.0;

// The calendar date of `date` at the hour and minute of `time`.
TDateTime CombineDateTime(TDateTime date, TDateTime time);

// "05.03.2008" and "HH:NN, <name>:\t<text>".
std::string DayHeaderLine(TDateTime t);
std::string MessageLine(TDateTime t, const std::string& name, const std::string& text);
std::string DayHeaderLine(MessageTime t);
std::string MessageLine(MessageTime t, const std::string& name, const std::string& text);
// Appends "HH:NN, <name>:" and the TAB; the text follows.
void AppendMessageLineStart(std::string& out, MessageTime t, std::string_view name);

// Day groups on the millisecond scale. A group opened by a message at `opener` ends at the day
// boundary after its calendar day: a later message at a minute past it opens the next group.
MessageTime DayGroupEnd(MessageTime opener);
bool OpensDayGroup(MessageTime t, MessageTime groupEnd);
// Whether the group a message at `t` belongs to is known from `t` alone, whatever came before
// (in time order): so it is for a message past the boundary of its own day.
bool DayGroupKnownFrom(MessageTime t);

// One Process run over the two participants' folders, each listed once after busy goes on. A
// folder that can't be listed ends the run with EFolderReadError before the sink is touched. A
// failure of a message (EConvertError, EFOpenError, EReadError) ends the run after the
// clean-up: the lines added so far stay in the sink, the progress is hidden, busy is off. When
// the failing message would have opened a day group, its blank separator and header are the
// sink's last lines. The handler, when given, is borrowed for the run.
//
// The message files are read ahead, many at once, by reader threads that end with the run; the
// sinks, the sources, the hook and the handler are all called on the calling thread, and what a
// run gives is the same as with every file read in turn (readers 0).
void BuildTranscript(const ParticipantSource& lead, const ParticipantSource& follower,
                     TranscriptSink& sink, ProgressSink& progress, const BusyHook& busy,
                     MessageHandler* handler = nullptr,
                     const ReadAheadOptions& readAhead = ReadAheadOptions());

// The same run over what the front end listed or loaded: the sources give only the names. A
// held message's failure is met where it stands, as a folder file's would be.
void BuildTranscript(const ParticipantSource& lead, const ParticipantSource& follower,
                     RunMessages messages, TranscriptSink& sink, ProgressSink& progress,
                     const BusyHook& busy, MessageHandler* handler = nullptr,
                     const ReadAheadOptions& readAhead = ReadAheadOptions());

}  // namespace pairloom
