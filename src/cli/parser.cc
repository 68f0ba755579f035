/*
 * Turns the argument list into one ParseOutcome: a selected command, or text with a stream and an
 * exit status. Parser walks the command tree from the top; parse_arguments hands the first word or
 * flag it meets to a handler, and word descends by calling parse_arguments again for the
 * subcommand. The commands entered are kept in path_, from which usage_name builds the name shown
 * in help and errors. The first problem ends the parse, and nothing is written until finish_parse.
 */
#include "cli/parser.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "cli/help.h"
#include "cli/jaro.h"
#include "io/write_all.h"
#include "text/utf8.h"

namespace zuv {

namespace {

// A name is similar to what was typed when their Jaro similarity is above this.
constexpr double SIMILARITY_THRESHOLD = 0.7;

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// One parse: the arguments, the program name and the path of commands
// entered so far.
class Parser {
 public:
  // Both arguments are kept as references, so they must outlive the parser. Argument 0 gives only
  // the program name; with an empty list the name stays empty and usage_name falls back.
  Parser(const Command& top, const std::vector<std::string_view>& args) : top_(top), args_(args) {
    if (!args.empty()) program_name_ = program_name_from_arg0(args[0]);
  }

  ParseOutcome run();

 private:
  // Reads the arguments from `next` on against `command` (the top or a
  // subcommand): "--", flags, then what a word means at that level.
  ParseOutcome parse_arguments(const Command& command, size_t next);
  ParseOutcome word(const Command& command, size_t at, bool after_separator);
  ParseOutcome parse_help_path(size_t next);

  // Handles an argument that begins with "-" (and is not "--") for
  // `command`; returns the outcome it ends the parse with.
  ParseOutcome flag_argument(const Command& command, std::string_view arg);
  ParseOutcome flag_action(const Command& command, const Flag& flag);
  ParseOutcome long_flag(const Command& command, std::string_view arg);
  ParseOutcome short_cluster(const Command& command, std::string_view arg);

  ParseOutcome unrecognized_subcommand(const Command& command, std::string_view word, bool suggest);
  ParseOutcome unexpected_argument(const Command& command, std::string_view shown,
                                   std::optional<StyledText> tip, std::string_view usage_flag);

  std::string usage_name() const;
  ParseOutcome help(const Command& command, int stream, int status) const;
  ParseOutcome usage_error(const Command& command, const StyledText& message,
                           const std::vector<StyledText>& tips, std::string_view usage_flag) const;

  const Command& top_;
  const std::vector<std::string_view>& args_;
  std::string program_name_;          // empty when argument 0 gave no name
  // Points into the tree under top_, which must not change during the parse.
  std::vector<const Command*> path_;  // commands entered below the top
};

ParseOutcome Parser::run() {
  return parse_arguments(top_, 1);
}

ParseOutcome Parser::parse_arguments(const Command& command, size_t next) {
  bool after_separator = false;
  for (size_t i = next; i < args_.size(); ++i) {
    const std::string_view arg = args_[i];
    if (!after_separator) {
      if (arg == "--") {
        after_separator = true;
        continue;
      }
      // A lone "-" fails the size test and counts as a word. After "--", arguments that begin with
      // a dash are words too.
      if (arg.size() > 1 && arg[0] == '-') return flag_argument(command, arg);
    }
    return word(command, i, after_separator);
  }
  // Reached when the arguments run out. A node without an action cannot be run, so its help goes
  // to standard error with status 2 as an error, unlike help that was asked for.
  if (!command.action) return help(command, 2, 2);  // no subcommand selected
  ParseOutcome selected;
  selected.command = command.action;
  return selected;
}

// Decides what a non-flag argument means. Only a known subcommand met before any "--" lets the
// parse go on; the other cases return an error.
ParseOutcome Parser::word(const Command& command, size_t at, bool after_separator) {
  const std::string_view arg = args_[at];
  // A subcommand takes no words of its own.
  if (command.subcommands.empty()) return unexpected_argument(command, utf8_lossy(arg), std::nullopt, {});
  const Command* sub = command.find_subcommand(arg);
  if (sub == nullptr) return unrecognized_subcommand(command, arg, true);
  // Tested after the lookup, so that "-- NAME" with a known NAME gets the tip to drop the "--",
  // while an unknown one is reported as unrecognized.
  if (after_separator) {
    StyledText tip;
    tip.plain("subcommand '").add(Style::Green, utf8_lossy(arg)).plain("' exists; to use it, remove the '");
    tip.add(Style::Yellow, "--").plain("' before it");
    return unexpected_argument(command, utf8_lossy(arg), tip, {});
  }
  // Pushed before descending, so that errors and help from the deeper level already include this
  // name.
  path_.push_back(sub);
  if (sub->is_help_command) return parse_help_path(at + 1);
  return parse_arguments(*sub, at + 1);
}

ParseOutcome Parser::parse_help_path(size_t next) {
  const Command* command = &top_;
  // Drops the help command itself from the path, so that help for NAME shows "PROGRAM NAME" in its
  // usage line and not "PROGRAM help NAME".
  path_.clear();
  // Each remaining argument is looked up as a subcommand name, with no special handling of flags
  // or "--". With no arguments left, the top command's help is shown.
  for (size_t i = next; i < args_.size(); ++i) {
    const Command* sub = command->find_subcommand(args_[i]);
    if (sub == nullptr) return unrecognized_subcommand(*command, args_[i], false);
    path_.push_back(sub);
    command = sub;
  }
  return help(*command, 1, 0);
}

ParseOutcome Parser::flag_argument(const Command& command, std::string_view arg) {
  if (starts_with(arg, "--")) return long_flag(command, arg);
  return short_cluster(command, arg);
}

ParseOutcome Parser::flag_action(const Command& command, const Flag& flag) {
  if (flag.action == FlagAction::Help) return help(command, 1, 0);
  ParseOutcome version;
  // Name and version come from the top command, even when the flag was given to a subcommand.
  version.text.plain(top_.name).plain(" ").plain(top_.version).plain("\n");
  return version;
}

ParseOutcome Parser::long_flag(const Command& command, std::string_view arg) {
  const std::string_view body = arg.substr(2);
  const size_t equals = body.find('=');
  // For "--help=x" the body is "help=x", equals is 4 and the name is "help". Without "=", equals
  // is npos and the name is the whole body.
  const std::string_view name = body.substr(0, equals);
  for (const Flag& flag : command.flags) {
    if (flag.long_name != name) continue;
    // A value is an error even when empty: "--help=" has equals at 4 and is refused.
    if (equals == std::string_view::npos) return flag_action(command, flag);
    const std::string shown_flag = "--" + std::string(flag.long_name);
    StyledText message;
    message.plain("unexpected value '").add(Style::Yellow, utf8_lossy(body.substr(equals + 1)));
    message.plain("' for '").add(Style::Bold, shown_flag).plain("' found; no more were expected");
    return usage_error(command, message, {}, shown_flag);
  }

  // The most similar long flag, the later one on a tie.
  const std::u32string typed = utf8_code_points(name);
  const Flag* best = nullptr;
  double best_similarity = SIMILARITY_THRESHOLD;
  for (const Flag& flag : command.flags) {
    const double similarity = jaro_similarity(typed, utf8_code_points(flag.long_name));
    // The strict test keeps out a flag that scores exactly the threshold, which >= alone would let
    // in, since best_similarity starts there.
    if (similarity > SIMILARITY_THRESHOLD && similarity >= best_similarity) {
      best = &flag;
      best_similarity = similarity;
    }
  }
  const std::string shown = "--" + utf8_lossy(name);
  if (best == nullptr) return unexpected_argument(command, shown, std::nullopt, {});
  const std::string suggested = "--" + std::string(best->long_name);
  StyledText tip;
  tip.plain("a similar argument exists: '").add(Style::Green, suggested).plain("'");
  // The suggested flag is passed on twice: in the tip and in the usage line.
  return unexpected_argument(command, shown, tip, suggested);
}

ParseOutcome Parser::short_cluster(const Command& command, std::string_view arg) {
  // Only the first character is ever looked at: it either acts or is the
  // error, and both end the parse.
  const char32_t c = utf8_code_points(arg.substr(1)).front();
  // The caller has checked that something follows the "-", so there is a first code point to take.
  // In "-hx" only "h" counts and the "x" is never reported.
  for (const Flag& flag : command.flags) {
    // The cast keeps a negative char from being sign-extended into a huge code point.
    if (static_cast<unsigned char>(flag.short_name) == c) return flag_action(command, flag);
  }
  std::string shown = "-";
  append_utf8(shown, c);
  return unexpected_argument(command, shown, std::nullopt, {});
}

// Suggestions are given for a mistyped word in the normal walk, but not for a path after the help
// command, which passes false.
ParseOutcome Parser::unrecognized_subcommand(const Command& command, std::string_view word, bool suggest) {
  StyledText message;
  message.plain("unrecognized subcommand '").add(Style::Yellow, utf8_lossy(word)).plain("'");
  std::vector<StyledText> tips;
  if (suggest) {
    // Similar names in ascending order of similarity; equal ones keep the
    // order of declaration.
    const std::u32string typed = utf8_code_points(word);
    std::vector<std::pair<double, std::string_view>> similar;
    for (const Command& sub : command.subcommands) {
      const double similarity = jaro_similarity(typed, utf8_code_points(sub.name));
      if (similarity <= SIMILARITY_THRESHOLD) continue;
      auto at = similar.begin();
      while (at != similar.end() && at->first <= similarity) ++at;
      // Inserted before the first entry with a higher score: 0.8 goes between 0.75 and 0.9, and a
      // second 0.8 after the first.
      similar.insert(at, {similarity, sub.name});
    }
    if (!similar.empty()) {
      StyledText tip;
      tip.plain(similar.size() == 1 ? "a similar subcommand exists: " : "some similar subcommands exist: ");
      for (size_t i = 0; i < similar.size(); ++i) {
        if (i > 0) tip.plain(", ");
        tip.plain("'").add(Style::Green, similar[i].second).plain("'");
      }
      tips.push_back(tip);
    }
  }
  return usage_error(command, message, tips, {});
}

ParseOutcome Parser::unexpected_argument(const Command& command, std::string_view shown,
                                         std::optional<StyledText> tip, std::string_view usage_flag) {
  StyledText message;
  message.plain("unexpected argument '").add(Style::Yellow, shown).plain("' found");
  std::vector<StyledText> tips;
  if (tip) tips.push_back(*tip);
  return usage_error(command, message, tips, usage_flag);
}

// Without a program name the path stands alone, with no leading space. The top command's own name
// is used only when both are empty.
std::string Parser::usage_name() const {
  std::string name = program_name_;
  for (const Command* entered : path_) {
    if (!name.empty()) name += ' ';
    name += entered->name;
  }
  if (name.empty()) name = top_.name;
  return name;
}

ParseOutcome Parser::help(const Command& command, int stream, int status) const {
  ParseOutcome outcome;
  outcome.stream = stream;
  outcome.exit_status = status;
  outcome.text = help_text(command, usage_name());
  return outcome;
}

ParseOutcome Parser::usage_error(const Command& command, const StyledText& message,
                                 const std::vector<StyledText>& tips, std::string_view usage_flag) const {
  ParseOutcome outcome;
  outcome.stream = 2;
  outcome.exit_status = 2;
  outcome.text = usage_error_text(message, tips, usage_line(command, usage_name(), usage_flag));
  return outcome;
}

}  // namespace

// The result keeps no reference to the parser, which is destroyed when this returns.
ParseOutcome parse_command_line(const Command& top, const std::vector<std::string_view>& args) {
  return Parser(top, args).run();
}

// Does not return. Styling is decided for the stream that is written, so redirecting the other one
// has no effect on it. A failed write leaves the exit status as the parse set it.
void finish_parse(const ParseOutcome& outcome) {
  write_ignoring_errors(outcome.stream, outcome.text.render(should_style(outcome.stream)));
  std::exit(outcome.exit_status);
}

}  // namespace zuv
