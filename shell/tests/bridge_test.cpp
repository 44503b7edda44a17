/*
 * Sends JSON requests through handleBridgeRequest and compares the answer text, with real files in
 * temporary folders and a fake platform for dialogs, links and printing. Most tests call
 * `request`, which passes the dumped message with a receiver from Answers and returns the one text
 * recorded there. The fake keeps what it was given, so a test can check both what the page hears
 * and what the platform was asked. Dialog answers wait in the fake until a test calls the stored
 * callback, while the fake printer answers before it returns. The print tests also look at the
 * target file and its folder afterwards.
 */
#include "bridge.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.h"
#include "utf8.h"

namespace zorvane {
namespace {

using Json = nlohmann::json;
using testing::TempDir;

// Stands in for the platform and records its calls in order. It leaves runFileWork to the base
// class, and the tests that use `request` for file commands count on that work being finished
// before handleBridgeRequest returns.
class FakeServices : public Services {
 public:
  void showSaveDialog(const SaveDialogOptions& options,
                      std::function<void(std::optional<std::string>)> done) override {
    saveOptions.push_back(options);
    // A later dialog overwrites this callback, so a test has to answer one dialog before it starts
    // the next.
    saveDone = std::move(done);
  }
  void showOpenDialog(const OpenDialogOptions& options,
                      std::function<void(std::vector<std::string>)> done) override {
    openOptions.push_back(options);
    openDone = std::move(done);
  }
  Status openExternally(const std::string& url) override {
    // The address is recorded before the error is considered, so an open that fails still shows up
    // in `opened`.
    opened.push_back(url);
    if (openError) return failure(*openError);
    return success();
  }
  void setPrintPaper(const PaperSize& paper) override { papers.push_back(paper); }
  // Writes `printedBytes` where the printer is told to, then answers
  // `printError` or success.
  void printToPdf(PdfPrint job, std::function<void(Status)> done) override {
    // The path is used before `job` is moved away on the next line. The bytes are written even
    // when printError is set, which is how a test gets a half-written file from a failed print.
    if (printedBytes) testing::writeFile(job.outputPath, *printedBytes);
    prints.push_back(std::move(job));
    if (printError) {
      done(failure(*printError));
    } else {
      done(success());
    }
  }

  std::vector<SaveDialogOptions> saveOptions;
  std::function<void(std::optional<std::string>)> saveDone;
  std::vector<OpenDialogOptions> openOptions;
  std::function<void(std::vector<std::string>)> openDone;
  std::vector<std::string> opened;
  std::optional<std::string> openError;
  std::vector<PaperSize> papers;
  std::vector<PdfPrint> prints;
  // Unset means the printer reports its result without touching the output path, as if it had
  // written nothing.
  std::optional<std::string> printedBytes;
  std::optional<std::string> printError;
};

// Every answer a request produced, as "ok:<json>" or "error:<text>".
class Answers {
 public:
  // The returned function keeps a pointer to this object, so the Answers must outlive any callback
  // a service still holds.
  Answer receiver() {
    return [this](Result<std::string> result) {
      texts_.push_back(result ? "ok:" + result.value() : "error:" + result.error());
    };
  }
  const std::vector<std::string>& all() const { return texts_; }
  // The one answer; anything else is a fault of its own.
  std::string only() const {
    // No answer gives "<0 answers>" and two give "<2 answers>". Neither matches an expected text,
    // so the comparison in the test fails and shows the count.
    if (texts_.size() != 1) return "<" + std::to_string(texts_.size()) + " answers>";
    return texts_.front();
  }

 private:
  std::vector<std::string> texts_;
};

// Suits requests that are answered before handleBridgeRequest returns. The receiver points at a
// local here, so a test whose answer comes later must keep an Answers of its own.
std::string request(FakeServices& services, const Json& message) {
  Answers answers;
  handleBridgeRequest(message.dump(), services, answers.receiver());
  return answers.only();
}

std::string request(FakeServices& services, const std::string& command, const Json& args) {
  return request(services, Json{{"command", command}, {"args", args}});
}

TEST(Bridge, FileCommandsSaveAndReadBack) {
  TempDir dir;
  FakeServices services;
  const std::string path = dir / "note.md";
  // The text has a byte order mark, quotes, a backslash, Chinese, a CRLF, a tab and a bare LF, so
  // a change by JSON escaping, line-end conversion or mark stripping would show.
  const std::string text = "\xef\xbb\xbf# \"Quote\" \\ 正文\r\n\ttab\n";

  EXPECT_EQ(request(services, "save_text_file", {{"path", path}, {"contents", text}}), "ok:null");
  EXPECT_EQ(testing::readFile(path), text);

  const std::string read = request(services, "read_text_file", {{"path", path}});
  ASSERT_TRUE(read.starts_with("ok:")) << read;
  // The first three characters are "ok:"; the rest is parsed, so the test doesn't depend on how
  // the JSON text was escaped.
  EXPECT_EQ(Json::parse(read.substr(3)), text);

  testing::writeFile(dir / "three.bin", "abc");
  EXPECT_EQ(request(services, "read_file_base64", {{"path", dir / "three.bin"}}), "ok:\"YWJj\"");

  // Saving an empty text over the longer file must empty it. Both reads then answer an empty JSON
  // string, not null and not an error.
  EXPECT_EQ(request(services, "save_text_file", {{"path", path}, {"contents", ""}}), "ok:null");
  EXPECT_EQ(request(services, "read_text_file", {{"path", path}}), "ok:\"\"");
  EXPECT_EQ(request(services, "read_file_base64", {{"path", path}}), "ok:\"\"");
}

TEST(Bridge, FileCommandFailuresCarryTheSystemText) {
  TempDir dir;
  FakeServices services;
  // 0xe9 is a letter in Latin-1, but in UTF-8 it opens a three-byte sequence, and here nothing
  // follows it.
  testing::writeFile(dir / "latin1.txt", "caf\xe9");
  EXPECT_EQ(request(services, "read_text_file", {{"path", dir / "latin1.txt"}}),
            "error:stream did not contain valid UTF-8");
  EXPECT_EQ(request(services, "read_file_base64", {{"path", dir / "missing.png"}}),
            "error:No such file or directory (os error 2)");
  // The folder `no` does not exist, and saving reports that instead of creating it.
  EXPECT_EQ(request(services, "save_text_file", {{"path", dir / "no/such.md"}, {"contents", "x"}}),
            "error:No such file or directory (os error 2)");
}

TEST(Bridge, ArgumentErrorsNameTheArgumentAndTheCommand) {
  TempDir dir;
  FakeServices services;
  // Named in the save rows below but never created here, so its absence at the end shows that no
  // refused save wrote anything.
  const std::string path = dir / "untouched.md";
  // A row spoils one argument, and the error must name that one. Faults inside `options` also end
  // with their place: in {"md", 1} the second extension is wrong, which gives
  // `filters[0].extensions[1]`. Numbers are reported by kind, 5 as an integer and 1.5 as a
  // floating point. A paper side has to be a number first and then lie within the range, so "210"
  // and 0 get different errors.
  const struct {
    std::string command;
    Json args;
    std::string error;
  } cases[] = {
      {"read_text_file", Json::object(),
       "invalid args `path` for command `read_text_file`: "
       "command read_text_file missing required key path"},
      {"read_file_base64", Json::object(),
       "invalid args `path` for command `read_file_base64`: "
       "command read_file_base64 missing required key path"},
      {"save_text_file",
       {{"path", path}},
       "invalid args `contents` for command `save_text_file`: "
       "command save_text_file missing required key contents"},
      {"save_text_file",
       {{"path", path}, {"contents", 5}},
       "invalid args `contents` for command `save_text_file`: "
       "invalid type: integer `5`, expected a string"},
      {"save_text_file",
       {{"path", path}, {"contents", nullptr}},
       "invalid args `contents` for command `save_text_file`: "
       "invalid type: null, expected a string"},
      {"save_text_file",
       {{"path", true}, {"contents", "x"}},
       "invalid args `path` for command `save_text_file`: "
       "invalid type: boolean `true`, expected a string"},
      {"read_text_file",
       {{"path", Json::object()}},
       "invalid args `path` for command `read_text_file`: invalid type: map, expected a string"},
      {"read_text_file",
       {{"path", Json::array({path})}},
       "invalid args `path` for command `read_text_file`: "
       "invalid type: sequence, expected a string"},
      {"read_file_base64",
       {{"path", -3}},
       "invalid args `path` for command `read_file_base64`: "
       "invalid type: integer `-3`, expected a string"},
      {"read_file_base64",
       {{"path", 1.5}},
       "invalid args `path` for command `read_file_base64`: "
       "invalid type: floating point `1.5`, expected a string"},
      {"open_url", Json::object(),
       "invalid args `url` for command `open_url`: command open_url missing required key url"},
      {"open_url",
       {{"url", 7}},
       "invalid args `url` for command `open_url`: invalid type: integer `7`, expected a string"},
      {"dialog_save", Json::object(),
       "invalid args `options` for command `dialog_save`: "
       "command dialog_save missing required key options"},
      {"dialog_open",
       {{"options", "x"}},
       "invalid args `options` for command `dialog_open`: "
       "invalid type: string \"x\", expected a map"},
      {"dialog_save",
       {{"options", {{"title", 5}}}},
       "invalid args `options` for command `dialog_save`: "
       "invalid type: integer `5`, expected a string at `title`"},
      {"dialog_save",
       {{"options", {{"defaultPath", false}}}},
       "invalid args `options` for command `dialog_save`: "
       "invalid type: boolean `false`, expected a string at `defaultPath`"},
      {"dialog_open",
       {{"options", {{"folder", 3}}}},
       "invalid args `options` for command `dialog_open`: "
       "invalid type: integer `3`, expected a string at `folder`"},
      {"dialog_open",
       {{"options", {{"multiple", "yes"}}}},
       "invalid args `options` for command `dialog_open`: "
       "invalid type: string \"yes\", expected a boolean at `multiple`"},
      {"dialog_open",
       {{"options", {{"filters", Json::object()}}}},
       "invalid args `options` for command `dialog_open`: "
       "invalid type: map, expected a sequence at `filters`"},
      {"dialog_save",
       {{"options", {{"filters", {{{"name", "Markdown"}, {"extensions", "md"}}}}}}},
       "invalid args `options` for command `dialog_save`: "
       "invalid type: string \"md\", expected a sequence at `filters[0].extensions`"},
      {"dialog_open",
       {{"options", {{"filters", {{{"extensions", {"md", 1}}}}}}}},
       "invalid args `options` for command `dialog_open`: "
       "invalid type: integer `1`, expected a string at `filters[0].extensions[1]`"},
      {"set_print_paper",
       {{"width_mm", 210}},
       "invalid args `height_mm` for command `set_print_paper`: "
       "command set_print_paper missing required key height_mm"},
      {"set_print_paper",
       {{"width_mm", "210"}, {"height_mm", 297}},
       "invalid args `width_mm` for command `set_print_paper`: "
       "invalid type: string \"210\", expected a number"},
      {"set_print_paper",
       {{"width_mm", 210}, {"height_mm", 0}},
       "invalid args `height_mm` for command `set_print_paper`: "
       "a paper side must be between 25 and 2000 mm"},
      {"set_print_paper",
       {{"width_mm", 1e9}, {"height_mm", 297}},
       "invalid args `width_mm` for command `set_print_paper`: "
       "a paper side must be between 25 and 2000 mm"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(request(services, c.command, c.args), "error:" + c.error) << c.args.dump();
  }
  // A missing "args" is an empty record.
  EXPECT_EQ(request(services, Json{{"command", "read_text_file"}}),
            "error:invalid args `path` for command `read_text_file`: "
            "command read_text_file missing required key path");

  // The commands never ran.
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(services.saveOptions.empty());
  EXPECT_TRUE(services.openOptions.empty());
  EXPECT_TRUE(services.opened.empty());
  EXPECT_TRUE(services.papers.empty());
}

TEST(Bridge, SetPrintPaperHandsTheSheetToThePlatform) {
  FakeServices services;
  EXPECT_EQ(request(services, "set_print_paper", {{"width_mm", 215.9}, {"height_mm", 279.4}}),
            "ok:null");
  // Whole numbers are accepted as well as fractions: 210 is an integer in the JSON and reaches the
  // platform as a double.
  EXPECT_EQ(request(services, "set_print_paper", {{"width_mm", 210}, {"height_mm", 297}}),
            "ok:null");
  ASSERT_EQ(services.papers.size(), 2u);
  EXPECT_DOUBLE_EQ(services.papers[0].widthMm, 215.9);
  EXPECT_DOUBLE_EQ(services.papers[0].heightMm, 279.4);
  EXPECT_DOUBLE_EQ(services.papers[1].widthMm, 210);
  EXPECT_DOUBLE_EQ(services.papers[1].heightMm, 297);
}

TEST(Bridge, RejectsMalformedRequestsAndUnknownCommands) {
  FakeServices services;
  EXPECT_EQ(request(services, "reveal_item", {{"path", "/tmp"}}),
            "error:command reveal_item not found");
  // An empty command is still a string, so the request is well formed and fails as an unknown
  // command; the empty name leaves two spaces in the text.
  EXPECT_EQ(request(services, "", Json::object()), "error:command  not found");

  // "args" may be left out but must be an object when present, and "command" must be there as a
  // string. The last text is sound JSON but for the byte 0xff, which is not UTF-8.
  for (const std::string_view bad :
       {"", "not json", "{\"command\":", "[]", "\"read_text_file\"", "{}", "{\"command\": 5}",
        "{\"args\": {}}", "{\"command\": \"read_text_file\", \"args\": [\"/tmp/a\"]}",
        "{\"command\": \"read_text_file\", \"args\": \"/tmp/a\"}",
        "{\"command\": \"read_text_file\", \"args\": {\"path\": \"\xff\"}}"}) {
    Answers answers;
    // These texts skip `request`, which dumps a Json value and so could not send broken JSON. Just
    // the start of the error is compared, not the detail after it.
    handleBridgeRequest(bad, services, answers.receiver());
    EXPECT_TRUE(answers.only().starts_with("error:invalid bridge request: ")) << answers.only();
  }
}

TEST(Bridge, SaveDialogPassesItsOptionsAndAnswersThePathOrNull) {
  FakeServices services;
  const Json options = {{"title", "另存为"},
                        {"defaultPath", "note.md"},
                        {"folder", "/home/u/笔记"},
                        {"filters",
                         {{{"name", "Markdown"}, {"extensions", {"md", "markdown"}}},
                          {{"name", "All files"}, {"extensions", {"*"}}}}}};
  Answers answers;
  // Sent by hand and not through `request`, because the answer has to stay open until saveDone is
  // called below.
  handleBridgeRequest(Json{{"command", "dialog_save"}, {"args", {{"options", options}}}}.dump(),
                      services, answers.receiver());
  ASSERT_EQ(services.saveOptions.size(), 1u);
  // This refers into the recorded vector, so it must not be used once the second dialog below has
  // been added.
  const SaveDialogOptions& seen = services.saveOptions.front();
  EXPECT_EQ(seen.title, "另存为");
  EXPECT_EQ(seen.defaultPath, "note.md");
  EXPECT_EQ(seen.folder, "/home/u/笔记");
  ASSERT_EQ(seen.filters.size(), 2u);
  EXPECT_EQ(seen.filters[0].name, "Markdown");
  EXPECT_EQ(seen.filters[0].extensions, (std::vector<std::string>{"md", "markdown"}));
  EXPECT_EQ(seen.filters[1].extensions, std::vector<std::string>{"*"});

  EXPECT_TRUE(answers.all().empty()) << "the answer waits for the user";
  // The chosen name has quotes in it, so the answer shows that the path is escaped as JSON.
  services.saveDone("/home/u/笔记 \"1\".md");
  EXPECT_EQ(answers.only(), "ok:\"/home/u/笔记 \\\"1\\\".md\"");
  services.saveDone("/again");  // a second answer from the service is dropped
  EXPECT_EQ(answers.all().size(), 1u);

  Answers cancelled;
  // An empty `options` record is valid: the texts become empty strings and the filters an empty
  // list.
  handleBridgeRequest(R"({"command":"dialog_save","args":{"options":{}}})", services,
                      cancelled.receiver());
  const SaveDialogOptions& defaults = services.saveOptions.back();
  EXPECT_EQ(defaults.title, "");
  EXPECT_EQ(defaults.defaultPath, "");
  EXPECT_EQ(defaults.folder, "");
  EXPECT_TRUE(defaults.filters.empty());
  // No path means the user cancelled, which is answered as null and not as an error.
  services.saveDone(std::nullopt);
  EXPECT_EQ(cancelled.only(), "ok:null");
}

TEST(Bridge, OpenDialogAnswersNullOneTextOrAnArray) {
  FakeServices services;
  // Plays the user: sends the request and at once answers the dialog with `chosen`. A refused
  // request opens no dialog, hence the check on openDone. The callback is cleared afterwards
  // because it leads to this call's Answers, which is gone when the lambda returns.
  const auto open = [&](const Json& options, std::vector<std::string> chosen) {
    Answers answers;
    handleBridgeRequest(Json{{"command", "dialog_open"}, {"args", {{"options", options}}}}.dump(),
                        services, answers.receiver());
    if (services.openDone) services.openDone(std::move(chosen));
    services.openDone = nullptr;
    return answers.only();
  };
  const Json single = {{"title", "打开"}, {"multiple", false}, {"directory", false}};
  const Json multiple = {{"title", "打开"}, {"multiple", true}, {"directory", false}};

  // The shape of the answer follows `multiple`, not the number of files: one chosen file is a
  // plain string for a single choice and an array of one for a multiple choice. Choosing nothing
  // gives null in both.
  EXPECT_EQ(open(single, {}), "ok:null");
  EXPECT_EQ(open(single, {"/a.md"}), "ok:\"/a.md\"");
  EXPECT_EQ(open(multiple, {}), "ok:null");
  EXPECT_EQ(open(multiple, {"/a.md"}), "ok:[\"/a.md\"]");
  EXPECT_EQ(open(multiple, {"/a.md", "/b.png"}), "ok:[\"/a.md\",\"/b.png\"]");
  // File names need not be UTF-8; the answer must still be valid JSON.
  const std::string odd = open(single, {"/caf\xe9.md"});
  ASSERT_TRUE(odd.starts_with("ok:")) << odd;
  // The lone byte 0xe9 has become ef bf bd, the replacement character U+FFFD, and the rest of the
  // name is unchanged.
  EXPECT_EQ(Json::parse(odd.substr(3)), "/caf\xef\xbf\xbd.md");

  ASSERT_EQ(services.openOptions.size(), 6u);
  EXPECT_EQ(services.openOptions[0].folder, "");
  EXPECT_EQ(services.openOptions[0].title, "打开");
  EXPECT_FALSE(services.openOptions[0].multiple);
  // Index 3 is the fourth call, the multiple choice that picked just one file.
  EXPECT_TRUE(services.openOptions[3].multiple);

  EXPECT_EQ(open({{"filters", {{{"name", "Images"}, {"extensions", {"png", "jpg"}}}}}}, {}),
            "ok:null");
  const OpenDialogOptions& parsed = services.openOptions.back();
  EXPECT_EQ(parsed.title, "");
  EXPECT_FALSE(parsed.multiple);
  EXPECT_FALSE(parsed.directory);
  EXPECT_EQ(parsed.folder, "");
  ASSERT_EQ(parsed.filters.size(), 1u);
  EXPECT_EQ(parsed.filters[0].name, "Images");
  EXPECT_EQ(parsed.filters[0].extensions, (std::vector<std::string>{"png", "jpg"}));

  const std::string folders = open({{"directory", true}}, {"/home"});
  EXPECT_TRUE(folders.starts_with("error:")) << folders;
  // Six dialogs were counted above and the one with filters made seven; the request for a
  // directory is refused before it reaches the platform.
  EXPECT_EQ(services.openOptions.size(), 7u) << "no dialog for folders";

  EXPECT_EQ(open({{"folder", "/home/u/文档"}, {"multiple", true}}, {}), "ok:null");
  EXPECT_EQ(services.openOptions.back().folder, "/home/u/文档");
}

TEST(Bridge, ServiceFaultsStillGiveExactlyOneAnswer) {
  class ThrowingServices : public FakeServices {
   public:
    void showOpenDialog(const OpenDialogOptions&,
                        std::function<void(std::vector<std::string>)> done) override {
      // The answer is already out when the throw comes, so the exception must not add a second
      // one.
      done({"/first.md"});
      throw std::runtime_error("panel broke");
    }
    void showSaveDialog(const SaveDialogOptions&,
                        std::function<void(std::optional<std::string>)>) override {
      // Nothing has been answered at this point, so the exception's own text has to become the
      // answer.
      throw std::runtime_error("no display");
    }
  } services;

  EXPECT_EQ(request(services, "dialog_open", {{"options", Json::object()}}), "ok:\"/first.md\"");
  EXPECT_EQ(request(services, "dialog_save", {{"options", Json::object()}}), "error:no display");

  // A receiver that throws does not escape either.
  FakeServices plain;
  // If the receiver's exception were treated like a service fault, the receiver would be called
  // again with an error and the count would be 2.
  int calls = 0;
  EXPECT_NO_THROW(handleBridgeRequest("{\"command\":\"nope\"}", plain, [&](Result<std::string>) {
    ++calls;
    throw std::runtime_error("receiver broke");
  }));
  EXPECT_EQ(calls, 1);
}

TEST(Bridge, OpenUrlHandsOnlyAllowedAddressesToTheSystem) {
  FakeServices services;
  EXPECT_EQ(request(services, "open_url", {{"url", "https://example.com/"}}), "ok:null");
  EXPECT_EQ(request(services, "open_url", {{"url", "mailto:help@example.com"}}), "ok:null");
  EXPECT_EQ(services.opened,
            (std::vector<std::string>{"https://example.com/", "mailto:help@example.com"}));

  // A tel address is allowed and gets as far as the platform, whose error text is passed on
  // unchanged.
  services.openError = "no browser installed";
  EXPECT_EQ(request(services, "open_url", {{"url", "tel:+123"}}), "error:no browser installed");

  // Drops the addresses recorded so far, the failed tel one included. openError stays set, so an
  // address below that did reach the platform would answer "no browser installed" and not the
  // refusal.
  services.opened.clear();
  for (const std::string url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.com/",
                                "https://", "zorvane://app/index.html", ""}) {
    EXPECT_EQ(request(services, "open_url", {{"url", url}}),
              "error:open_url refused: only http, https, mailto and tel addresses can be opened (" +
                  url + ")");
  }
  EXPECT_TRUE(services.opened.empty());
}

// A platform that holds file work back until told, as a worker thread would.
class DeferringServices : public FakeServices {
 public:
  void runFileWork(const std::string& path, std::function<Result<std::string>()> work,
                   std::function<void(Result<std::string>)> done) override {
    paths.push_back(path);
    // Work and callback are kept as one step. Running it does the work first and hands the result
    // straight to `done`, so until then there is neither a file change nor an answer.
    held.push_back([work = std::move(work), done = std::move(done)] { done(work()); });
  }
  std::vector<std::string> paths;
  std::vector<std::function<void()>> held;
};

TEST(Bridge, FileCommandsRunAsFileWorkAndAnswerWhenItIsDone) {
  TempDir dir;
  DeferringServices services;
  const std::string path = dir / "later.md";
  Answers saved;
  Answers read;
  // Both requests concern the same file, and the save is sent first. Each has its own Answers,
  // since neither is answered during the call.
  handleBridgeRequest(
      Json{{"command", "save_text_file"}, {"args", {{"path", path}, {"contents", "x"}}}}.dump(),
      services, saved.receiver());
  handleBridgeRequest(Json{{"command", "read_file_base64"}, {"args", {{"path", path}}}}.dump(),
                      services, read.receiver());
  EXPECT_EQ(services.paths, (std::vector<std::string>{path, path}));
  EXPECT_TRUE(saved.all().empty());
  EXPECT_FALSE(std::filesystem::exists(path)) << "nothing is done before the work runs";
  // Argument errors never become file work.
  EXPECT_EQ(request(services, "read_text_file", Json::object()).substr(0, 6), "error:");
  // Still the two from above: the request without a path was answered at once and added no work.
  EXPECT_EQ(services.held.size(), 2u);

  // The steps run in the order they were asked for, so the save has made the file when the read
  // opens it. Its one byte "x" encodes as "eA==".
  for (const auto& run : services.held) run();
  EXPECT_EQ(saved.only(), "ok:null");
  EXPECT_EQ(read.only(), "ok:\"eA==\"");
}

}  // namespace
}  // namespace zorvane

namespace zorvane {
namespace {

// A small PDF with no pages that still runs from its header to the trailer and %%EOF, so it passes
// as complete. The bytes used for unfinished prints stop well before that.
constexpr std::string_view kWholePdf =
    "%PDF-1.5\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
    "2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\n"
    "trailer << /Root 1 0 R >>\n%%EOF\n";

TEST(PrintPdf, PrintsIntoATemporaryFileThatThenReplacesTheTarget) {
  const TempDir dir;
  const std::string target = dir / "报告.pdf";
  // The old export gives the print something to replace, and its mode, set to 0640 next, is what
  // the new file must end up with.
  testing::writeFile(target, "the old export");
  ::chmod(target.c_str(), 0640);
  FakeServices services;
  services.printedBytes = std::string(kWholePdf);
  EXPECT_EQ(
      request(services, "print_pdf", {{"html", "<p>x</p>"}, {"paper", "letter"}, {"path", target}}),
      "ok:null");
  ASSERT_EQ(services.prints.size(), 1u);
  const PdfPrint& job = services.prints.front();
  EXPECT_EQ(job.html, "<p>x</p>");
  // "letter" is 8.5 by 11 inches; at 25.4 mm to the inch that is 215.9 by 279.4 mm.
  EXPECT_DOUBLE_EQ(job.paper.widthMm, 215.9);
  EXPECT_DOUBLE_EQ(job.paper.heightMm, 279.4);
  EXPECT_NE(job.outputPath, target);
  // The temporary file sits beside the target, which puts it in the same file system, where a
  // finished file can be moved over the old one without being copied.
  EXPECT_EQ(std::filesystem::path(job.outputPath).parent_path(), dir.path());
  EXPECT_EQ(testing::readFile(target), kWholePdf);
  // The mask leaves just the permission bits, so the file type bits don't disturb the comparison.
  EXPECT_EQ(testing::modeOf(target) & 0777, 0640u);
  // One name is left, so the temporary file is gone after a print that worked.
  EXPECT_EQ(testing::namesIn(dir.path()), std::vector<std::string>{"报告.pdf"});
}

TEST(PrintPdf, AFailedOrIncompletePrintLeavesTheUsersFileAndNoLitter) {
  struct Case {
    const char* name;
    std::optional<std::string> written;
    std::optional<std::string> error;
    std::string expected;
  };
  // In the first row the bytes are unfinished as well, yet the printer's own error is the one
  // reported. In the other two the printer claims success, so the fault has to be found by looking
  // at the file.
  const Case cases[] = {
      {"printer failed", std::string("%PDF-1.5 half"), "printer on fire", "error:printer on fire"},
      {"cut short", std::string("%PDF-1.5\n1 0 obj"), std::nullopt,
       "error:the printed PDF is incomplete"},
      {"nothing written", std::nullopt, std::nullopt, "error:the printed PDF is incomplete"},
  };
  for (const Case& c : cases) {
    // A fresh folder for each case, so that leftovers of one cannot be taken for those of another.
    const TempDir dir;
    const std::string target = dir / "keep.pdf";
    testing::writeFile(target, "precious");
    FakeServices services;
    services.printedBytes = c.written;
    services.printError = c.error;
    EXPECT_EQ(
        request(services, "print_pdf", {{"html", "<p>x</p>"}, {"paper", "a4"}, {"path", target}}),
        c.expected)
        << c.name;
    EXPECT_EQ(testing::readFile(target), "precious") << c.name;
    EXPECT_EQ(testing::namesIn(dir.path()), std::vector<std::string>{"keep.pdf"}) << c.name;
  }
}

TEST(PrintPdf, RefusesBadArgumentsAndUnwritableTargetsBeforePrinting) {
  const TempDir dir;
  ::mkdir((dir / "folder").c_str(), 0755);
  const std::string ok = dir / "a.pdf";
  // The first five rows are argument errors and are written without the "error:" in front. The
  // last two come from the file system and carry it already: one target is a folder, the other
  // lies in a folder that does not exist.
  const struct {
    Json args;
    std::string error;
  } cases[] = {
      {{{"paper", "a4"}, {"path", ok}},
       "invalid args `html` for command `print_pdf`: command print_pdf missing required key html"},
      {{{"html", ""}, {"paper", "a4"}, {"path", ok}},
       "invalid args `html` for command `print_pdf`: the print document is empty"},
      {{{"html", "<p>"}, {"paper", "b5"}, {"path", ok}},
       "invalid args `paper` for command `print_pdf`: unknown paper \"b5\", expected \"a4\" or "
       "\"letter\""},
      {{{"html", "<p>"}, {"paper", 210}, {"path", ok}},
       "invalid args `paper` for command `print_pdf`: invalid type: integer `210`, expected a "
       "string"},
      {{{"html", "<p>"}, {"paper", "a4"}, {"path", "out.pdf"}},
       "invalid args `path` for command `print_pdf`: expected an absolute path"},
      {{{"html", "<p>"}, {"paper", "a4"}, {"path", dir / "folder"}},
       "error:Is a directory (os error 21)"},
      {{{"html", "<p>"}, {"paper", "a4"}, {"path", dir / "none/a.pdf"}},
       "error:No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    FakeServices services;
    const std::string answer = request(services, "print_pdf", c.args);
    // Adds the prefix where the row lacks it, so both kinds of row can be compared with the whole
    // answer.
    const std::string expected = c.error.starts_with("error:") ? c.error : "error:" + c.error;
    EXPECT_EQ(answer, expected) << c.args.dump();
    // An empty list shows that the target is checked before the printer is started, not when its
    // result is moved into place.
    EXPECT_TRUE(services.prints.empty()) << c.args.dump();
  }
  // The rows share one folder, so this one check covers them together: no a.pdf and no temporary
  // file was left by any of them.
  EXPECT_EQ(testing::namesIn(dir.path()), std::vector<std::string>{"folder"});
}

TEST(PrintPdf, AReadOnlyFileIsNotReplaced) {
  const TempDir dir;
  // The file is made read-only while its folder is open to everyone. Replacing a file by a rename
  // needs write permission on the folder alone, so the refusal has to come from looking at the
  // file's own permission.
  const std::string target = dir / "locked.pdf";
  testing::writeFile(target, "locked");
  ::chmod(target.c_str(), 0444);
  ::chmod(dir.path().c_str(), 0777);
  // Run without privileges because root may write to a file whatever its mode says, and the
  // refusal would then not occur. The lambda just returns the answer; the checks are made outside
  // it.
  const std::string answer = testing::runUnprivileged([&] {
    FakeServices services;
    services.printedBytes = std::string(kWholePdf);
    return request(services, "print_pdf",
                   {{"html", "<p>x</p>"}, {"paper", "a4"}, {"path", target}});
  });
  EXPECT_EQ(answer, "error:Permission denied (os error 13)");
  EXPECT_EQ(testing::readFile(target), "locked");
}

}  // namespace
}  // namespace zorvane
