/*
 * Answers the page's JSON requests. handleBridgeRequest() wraps the receiver in a shared Reply,
 * and dispatch() parses the text, looks the command up by name and calls its function. That
 * function takes its arguments through Arguments and OptionFields, which throw a Rejection on bad
 * input, and then either settles the Reply at once or hands Services a callback that settles it
 * later. Callbacks run after the parsed request is gone, so commands copy out what they need
 * before they pass work on. Results become JSON text on the way back, and exceptions become
 * failures in caught().
 */
#include "bridge.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "file_commands.h"
#include "printed_file.h"
#include "url_policy.h"

namespace zorvane {

namespace {

using Json = nlohmann::json;

// Internal only: stops argument extraction and becomes the rejection text.
struct Rejection {
  std::string message;
};

// The one place a failure thrown while answering becomes the text the page's
// promise is rejected with.
template <class Make>
auto caught(Make&& make) -> decltype(make()) {
  // Serves both Status and Result<std::string>, since what failure() gives converts to either.
  // Rejection needs a handler of its own because it does not derive from std::exception.
  try {
    return make();
  } catch (const Rejection& rejection) {
    return failure(rejection.message);
  } catch (const std::exception& e) {
    return failure(e.what());
  } catch (...) {
    return failure("bridge request failed");
  }
}

// Delivers exactly one answer per request, however often (or from wherever)
// the command and the services try to, and never lets the receiver's
// exception escape into the caller.
class Reply {
 public:
  explicit Reply(Answer answer) : answer_(std::move(answer)) {}

  // The flag is plain and unlocked, so answers must arrive on one thread; Services::runFileWork
  // keeps to that by calling `done` on the requesting thread.
  void settle(Result<std::string> answer) noexcept {
    if (answered_) return;
    // Set before the receiver is called, so a receiver that leads back into settle() finds the
    // request already answered.
    answered_ = true;
    try {
      // Moved to a local so the receiver and what it captured are released on return, even while
      // callbacks still hold the Reply.
      Answer receiver = std::move(answer_);
      if (receiver) receiver(std::move(answer));
    } catch (...) {
    }
  }

  // Runs a step towards the answer; one that throws before the request is
  // answered has it rejected with why.
  template <class Step>
  void run(Step&& step) noexcept {
    try {
      const Status ran = caught([&] {
        step();
        return success();
      });
      // If the step had already settled the reply before it threw, settle() ignores this second
      // answer.
      if (!ran) settle(failure(ran.error()));
    } catch (...) {
      // Out of memory for the message itself; nothing better can be sent.
    }
  }

 private:
  Answer answer_;
  bool answered_ = false;
};

using ReplyPtr = std::shared_ptr<Reply>;

// Paths from the dialogs are file-system bytes and need not be UTF-8; a
// replacement character is better than failing to answer at all.
std::string toJsonText(const Json& value) {
  // Indent -1 gives compact output and `false` leaves non-ASCII text unescaped. The default error
  // handler would throw on invalid UTF-8.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// How an unexpected value is described in argument errors.
std::string describe(const Json& value) {
  // Arrays and objects are named by kind only, which keeps their contents out of the message; a
  // string is dumped with its quotes and escapes.
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + toJsonText(value) + "`";
    case Json::value_t::number_float:
      return "floating point `" + toJsonText(value) + "`";
    case Json::value_t::string:
      return "string " + toJsonText(value);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// Typed access to one command's arguments: a getter returns a value of the right type or leaves by
// throwing a Rejection. It holds references to the command name and the parsed request, so it must
// not be kept beyond the command's call.
class Arguments {
 public:
  Arguments(const std::string& command, const Json& args) : command_(command), args_(args) {}

  [[noreturn]] void fail(std::string_view key, const std::string& detail) const {
    throw Rejection{"invalid args `" + std::string(key) + "` for command `" + command_ +
                    "`: " + detail};
  }

  [[noreturn]] void wrongType(std::string_view key, const Json& value, std::string_view expected,
                              std::string_view field = {}) const {
    // With {"path": 5}, read_text_file is rejected with: invalid args `path` for command
    // `read_text_file`: invalid type: integer `5`, expected a string.
    std::string detail = "invalid type: " + describe(value) + ", expected " + std::string(expected);
    if (!field.empty()) detail += " at `" + std::string(field) + "`";
    fail(key, detail);
  }

  const Json& required(const char* key) const {
    const auto found = args_.find(key);
    // Only an absent key counts as missing. A key holding null is returned, and the caller's type
    // check then reports it as null.
    if (found == args_.end()) {
      fail(key, "command " + command_ + " missing required key " + key);
    }
    return *found;
  }

  std::string string(const char* key) const {
    const Json& value = required(key);
    if (!value.is_string()) wrongType(key, value, "a string");
    return value.get<std::string>();
  }

  double number(const char* key) const {
    const Json& value = required(key);
    // Integers pass as well as fractions, so both 210 and 210.5 are accepted.
    if (!value.is_number()) wrongType(key, value, "a number");
    return value.get<double>();
  }

  const Json& object(const char* key) const {
    const Json& value = required(key);
    if (!value.is_object()) wrongType(key, value, "a map");
    return value;
  }

 private:
  const std::string& command_;
  const Json& args_;
};

// Fields inside the dialog options: absent or null takes the default, any
// other type is an argument error naming `options`.
class OptionFields {
 public:
  // Keeps references only, so the Arguments and the options object must outlive it; the dialog
  // commands use it within a single call.
  OptionFields(const Arguments& args, const Json& options) : args_(args), options_(options) {}

  std::string string(const char* field) const {
    const Json* value = find(options_, field);
    if (value == nullptr) return {};
    if (!value->is_string()) args_.wrongType("options", *value, "a string", field);
    return value->get<std::string>();
  }

  bool boolean(const char* field) const {
    const Json* value = find(options_, field);
    if (value == nullptr) return false;
    if (!value->is_boolean()) args_.wrongType("options", *value, "a boolean", field);
    return value->get<bool>();
  }

  // Stops at the first wrong element and names its place, for example `filters[0].extensions[2]`.
  // An entry without a name or extensions is kept with that field empty.
  std::vector<FileFilter> filters() const {
    std::vector<FileFilter> filters;
    const Json* list = find(options_, "filters");
    if (list == nullptr) return filters;
    if (!list->is_array()) args_.wrongType("options", *list, "a sequence", "filters");
    for (std::size_t i = 0; i < list->size(); ++i) {
      const std::string at = "filters[" + std::to_string(i) + "]";
      const Json& entry = (*list)[i];
      if (!entry.is_object()) args_.wrongType("options", entry, "a map", at);
      FileFilter filter;
      if (const Json* name = find(entry, "name")) {
        if (!name->is_string()) args_.wrongType("options", *name, "a string", at + ".name");
        filter.name = name->get<std::string>();
      }
      if (const Json* extensions = find(entry, "extensions")) {
        if (!extensions->is_array()) {
          args_.wrongType("options", *extensions, "a sequence", at + ".extensions");
        }
        for (std::size_t k = 0; k < extensions->size(); ++k) {
          const Json& extension = (*extensions)[k];
          if (!extension.is_string()) {
            args_.wrongType("options", extension, "a string",
                            at + ".extensions[" + std::to_string(k) + "]");
          }
          filter.extensions.push_back(extension.get<std::string>());
        }
      }
      filters.push_back(std::move(filter));
    }
    return filters;
  }

 private:
  // Folds absent and null into nullptr, which is what lets callers apply their defaults. Otherwise
  // the pointer leads into the request and is valid as long as that is.
  static const Json* find(const Json& object, const char* field) {
    const auto found = object.find(field);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
  }

  const Arguments& args_;
  const Json& options_;
};

// What a file command's work answers: the JSON text of its answer, made on
// the worker too, since a read's Base64 can be hundreds of megabytes.
Result<std::string> asAnswer(const Result<std::string>& text) {
  if (!text) return failure(text.error());
  // Wrapping the text in Json quotes and escapes it, so file contents arrive as one JSON string
  // and are not read as JSON themselves.
  return toJsonText(Json(text.value()));
}

// A command with nothing to give back answers null.
Result<std::string> nothing() { return std::string("null"); }

Result<std::string> asAnswer(const Status& status) {
  if (!status) return failure(status.error());
  return nothing();
}

// Runs `work` through Services and settles the reply with its result. The overloads of asAnswer()
// choose the form: a Result<std::string> becomes a JSON string, a Status becomes null. `work` may
// run on another thread after the command has returned, so it must own what it uses.
template <class Work>
void runFileCommand(Services& services, const std::string& path, Work work, const ReplyPtr& reply) {
  // caught() sits inside the work so that an exception becomes a failed result where it is thrown,
  // instead of escaping on a worker thread.
  services.runFileWork(
      path, [work = std::move(work)] { return caught([&] { return asAnswer(work()); }); },
      [reply](Result<std::string> answer) { reply->settle(std::move(answer)); });
}

void readFileBase64Command(const Arguments& args, Services& services, const ReplyPtr& reply) {
  std::string path = args.string("path");
  runFileCommand(
      services, path, [path] { return readFileBase64(path); }, reply);
}

void readTextFileCommand(const Arguments& args, Services& services, const ReplyPtr& reply) {
  std::string path = args.string("path");
  runFileCommand(
      services, path, [path] { return readTextFile(path); }, reply);
}

void saveTextFileCommand(const Arguments& args, Services& services, const ReplyPtr& reply) {
  std::string path = args.string("path");
  std::string contents = args.string("contents");
  // `contents` can be moved into the work, but `path` is copied because the same call also passes
  // it by reference.
  runFileCommand(
      services, path,
      [path, contents = std::move(contents)] { return saveTextFile(path, contents); }, reply);
}

void dialogSaveCommand(const Arguments& args, Services& services, const ReplyPtr& reply) {
  const OptionFields fields(args, args.object("options"));
  SaveDialogOptions options;
  options.title = fields.string("title");
  options.defaultPath = fields.string("defaultPath");
  options.folder = fields.string("folder");
  options.filters = fields.filters();
  services.showSaveDialog(options, [reply](std::optional<std::string> path) {
    // The platform calls this later, outside the run() that guarded the request, so building the
    // answer needs a run() of its own. A cancelled dialog answers null.
    reply->run([&] { reply->settle(path ? toJsonText(Json(*path)) : nothing()); });
  });
}

void dialogOpenCommand(const Arguments& args, Services& services, const ReplyPtr& reply) {
  const OptionFields fields(args, args.object("options"));
  OpenDialogOptions options;
  options.title = fields.string("title");
  options.multiple = fields.boolean("multiple");
  options.directory = fields.boolean("directory");
  options.folder = fields.string("folder");
  options.filters = fields.filters();
  // Checked after the fields are read, so an option of the wrong type is reported first. No dialog
  // has been shown at this point.
  if (options.directory) {
    throw Rejection{"dialog_open refused: only files can be opened, not folders"};
  }
  // `options` ends with this call, so the callback takes its own copy of the flag.
  const bool multiple = options.multiple;
  services.showOpenDialog(options, [reply, multiple](std::vector<std::string> paths) {
    reply->run([&] {
      if (paths.empty()) {
        reply->settle(nothing());
      } else {
        // The shape follows the request, not the number of paths: with `multiple` one chosen file
        // answers ["/a.txt"], without it "/a.txt".
        reply->settle(multiple ? toJsonText(Json(paths)) : toJsonText(Json(paths.front())));
      }
    });
  });
}

void openUrlCommand(const Arguments& args, Services& services, const ReplyPtr& reply) {
  const std::string url = args.string("url");
  // The check has to stand before openExternally(), whose contract is that it sees only addresses
  // that passed it.
  if (!isOpenableExternally(url)) {
    reply->settle(
        failure("open_url refused: only http, https, mailto and tel addresses can be opened (" +
                url + ")"));
    return;
  }
  reply->settle(asAnswer(services.openExternally(url)));
}

// The permitted range is decided by checkPaperSide(); its text is passed on with the argument's
// name in front.
double paperSide(const Arguments& args, const char* key) {
  const double mm = args.number(key);
  const Status checked = checkPaperSide(mm);
  if (!checked) args.fail(key, checked.error());
  return mm;
}

void setPrintPaperCommand(const Arguments& args, Services& services, const ReplyPtr& reply) {
  PaperSize paper;
  // Both sides are checked before the platform is told, so a bad height does not leave a
  // half-applied paper size.
  paper.widthMm = paperSide(args, "width_mm");
  paper.heightMm = paperSide(args, "height_mm");
  services.setPrintPaper(paper);
  reply->settle(nothing());
}

// A print document carries the document's pictures inline; it is held
// several times over on its way to the printer.
constexpr std::size_t kMaxPrintDocumentBytes = std::size_t{256} << 20;

// A print whose fonts were tidied answers null, as every finished command
// does; one left as printed answers why, for the page to tell the user.
Result<std::string> printedAnswer(const Result<std::string>& untidied) {
  // An empty text means there is nothing to report. Without this case it would be answered as an
  // empty JSON string instead of null.
  if (untidied && untidied.value().empty()) return nothing();
  return asAnswer(untidied);
}

// The file is reserved, printed and put in place in three steps: the file
// work on worker threads, the print itself where the platform prints.
void printPdfCommand(const Arguments& args, Services& services, const ReplyPtr& reply) {
  // Shared because several callbacks capture it and std::function copies its captures; a plain
  // string could mean another 256 MiB for each copy.
  auto html = std::make_shared<std::string>(args.string("html"));
  if (html->empty()) args.fail("html", "the print document is empty");
  if (html->size() > kMaxPrintDocumentBytes) {
    args.fail("html", "the print document is larger than 256 MiB");
  }
  const std::string paperName = args.string("paper");
  const std::optional<PaperSize> paper = exportPaperNamed(paperName);
  if (!paper)
    args.fail("paper", "unknown paper \"" + paperName + "\", expected \"a4\" or \"letter\"");
  const std::string path = args.string("path");
  if (!path.starts_with('/')) args.fail("path", "expected an absolute path");

  // The callbacks keep this bare pointer, so the Services object must live until the print has
  // been answered.
  Services* platform = &services;
  const auto settle = [reply](Result<std::string> answer) { reply->settle(std::move(answer)); };
  services.runFileWork(
      path, [path] { return reservePrintedFile(path); },
      [platform, reply, settle, html, paper = *paper, path](Result<std::string> reserved) {
        // Without a reserved file there is nowhere to print to, so the request ends here.
        if (!reserved) {
          reply->settle(failure(reserved.error()));
          return;
        }
        const std::string temporary = std::move(reserved).value();
        // The document stays at hand: what it writes decides how the
        // printed glyphs read back.
        platform->printToPdf(PdfPrint{*html, paper, temporary}, [platform, settle, html, temporary,
                                                                 path](Status printed) {
          // Uses the same `path` key as the reservation, which keeps this step in order with other
          // work on that file.
          platform->runFileWork(
              path,
              [printed, html, temporary, path]() -> Result<std::string> {
                // A failed print still goes through the file work, because the reserved file has
                // to be removed before the failure is reported.
                if (!printed) {
                  discardPrintedFile(temporary);
                  return failure(printed.error());
                }
                return printedAnswer(finishPrintedFile(temporary, path, *html));
              },
              settle);
        });
      });
}

using Command = void (*)(const Arguments&, Services&, const ReplyPtr&);

// Names match exactly, including case. An unknown one gives nullptr, which dispatch() turns into a
// rejection.
Command findCommand(const std::string& name) {
  static constexpr std::pair<std::string_view, Command> kCommands[] = {
      {"read_file_base64", readFileBase64Command}, {"read_text_file", readTextFileCommand},
      {"save_text_file", saveTextFileCommand},     {"dialog_save", dialogSaveCommand},
      {"dialog_open", dialogOpenCommand},          {"open_url", openUrlCommand},
      {"set_print_paper", setPrintPaperCommand},   {"print_pdf", printPdfCommand},
  };
  for (const auto& [commandName, command] : kCommands) {
    if (commandName == name) return command;
  }
  return nullptr;
}

// Checks the request's outer shape and starts the command. Problems are thrown as Rejection, so it
// must be called inside Reply::run().
void dispatch(std::string_view requestJson, Services& services, const ReplyPtr& reply) {
  // With exceptions off, bad input gives a discarded value, so the page gets the fixed text below
  // instead of the parser's message.
  const Json request = Json::parse(requestJson, nullptr, /*allow_exceptions=*/false);
  if (request.is_discarded()) throw Rejection{"invalid bridge request: not valid JSON"};
  if (!request.is_object()) throw Rejection{"invalid bridge request: expected a JSON object"};
  const auto name = request.find("command");
  if (name == request.end() || !name->is_string()) {
    throw Rejection{"invalid bridge request: no command name"};
  }
  const std::string command = name->get<std::string>();
  const Command run = findCommand(command);
  if (run == nullptr) throw Rejection{"command " + command + " not found"};

  // A named object, so that both branches of the conditional below are lvalues and Arguments
  // refers to the request's own args without copying them.
  static const Json kNoArgs = Json::object();
  const auto args = request.find("args");
  // Null args count as none, so a command that needs a key reports that key as missing.
  const bool absent = args == request.end() || args->is_null();
  if (!absent && !args->is_object()) {
    throw Rejection{"invalid bridge request: the args of command `" + command +
                    "` must be an object, not " + describe(*args)};
  }
  // The Arguments object is a temporary that ends when the command returns, even if the answer is
  // still to come.
  run(Arguments(command, absent ? kNoArgs : *args), services, reply);
}

}  // namespace

void Services::runFileWork(const std::string&, std::function<Result<std::string>()> work,
                           std::function<void(Result<std::string>)> done) {
  // `done` has been called by the time this returns, so callers must be ready for an answer before
  // their own call ends.
  done(work());
}

void handleBridgeRequest(std::string_view requestJson, Services& services, Answer answer) {
  ReplyPtr reply;
  try {
    // Shared ownership lets the reply outlive this function when a dialog or file work answers
    // later.
    reply = std::make_shared<Reply>(std::move(answer));
  } catch (...) {
    try {
      // make_shared() allocates before it constructs the Reply, so when memory runs out `answer`
      // has not been moved from and can still be called.
      if (answer) answer(failure("out of memory"));
    } catch (...) {
    }
    return;
  }
  // Capturing by reference is enough here: dispatch() runs within this call, and later callbacks
  // hold their own ReplyPtr.
  reply->run([&] { dispatch(requestJson, services, reply); });
}

}  // namespace zorvane
