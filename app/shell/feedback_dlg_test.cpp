// The feedback dialog on its layout, headless: the send button's rule, the e-mail rule, the
// request it sends, the answers it shows, Escape, and the deployment settings.
#include "feedback_dlg.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "app_framework.h"
#include "bundle.h"
#include "common_controller.h"
#include "ipm_response_handler.h"
#include "photoset_env.h"
#include "quindle/Application.h"
#include "quindle/EventArgs.h"
#include "quindle/Window.h"
#include "runloop.h"
#include "shell_dialogs.h"
#include "shell_ui.h"
#include "text_field.h"

namespace {

using PubQuindle::Element;

// Stands in for the window's owner and merely counts, so the dialog stays usable after a close and
// the tests can go on with it.
struct FeedbackCloser : IDialogCloser {
  void closeAboutWindow() override {}
  void closeSettingOptionWindow() override {}
  void closeShortcutWindow() override {}
  void closeFeedbackWindow() override { ++closed; }
  int closed = 0;
};

// Holding the receiver keeps the relay alive beyond the dialog, which lets a test answer late or
// twice.
struct SentRequest {
  IpmValue request;
  std::shared_ptr<IPMMResponse> receiver;
};

// Puts the real dialog on its real layout, with scripted alerts and a sender that records requests
// without sending them. The tests type, click and then play the service through Answer.
class FeedbackDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to be in place before InitDialog, which makes the native fields.
    PubQuindle::SetEditFieldMaker([](PubQuindle::Edit *, const lumetta::platform::TextFieldOptions &o,
                                     lumetta::platform::TextFieldListener *l) {
      return std::unique_ptr<lumetta::platform::TextField>(std::make_unique<lumetta::platform::FakeTextField>(o, l));
    });
    ASSERT_FALSE(data_.path().empty());
    ::setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
    bundle::SetAppDir(LUMETTA_APP_DIR);
    framework_ = std::make_unique<CAppFramework>(&ui_, [] { return false; });
    ASSERT_EQ(framework_->Init(), S_OK);
    // The layout from the source tree, so a renamed element there shows up as a null field at the
    // end of SetUp.
    const std::string layout = std::string(LUMETTA_SOURCE_DIR) + "/resources/UI/App_FeedBack.xml";
    ASSERT_TRUE(framework_->GetApplication()->LoadUIByAbsolutePath(layout.c_str(), &tree_, nullptr));
    window_ = new PubQuindle::Window(0, 0, 440, 322);
    framework_->GetApplication()->AddWindow(window_);
    window_->SetRoot(tree_, 1);
    dlg_ = new CLEFeedbackDlg(framework_.get(), tree_, &closer_,
                              [this](const IpmValue &request, std::shared_ptr<IPMMResponse> receiver) {
                                // Recorded before the answer is returned, so a request that is
                                // told "not sent" is in the list as well.
                                sent_.push_back({request, receiver});
                                return sender_answer_;
                              },
                              "7E199B2E0640011B");
    dlg_->InitDialog();
    ASSERT_NE(dlg_->InfoField(), nullptr);
    ASSERT_NE(dlg_->AddressField(), nullptr);
    ASSERT_NE(dlg_->SendButton(), nullptr);
    ASSERT_NE(dlg_->CancelButton(), nullptr);
  }
  void TearDown() override {
    // The dialog goes first, while the tree, the window and the framework it uses are still there.
    // The check is for tests that have already dropped it.
    if (dlg_) dlg_->UninitDialog();
    dlg_ = nullptr;
    // Lets functions posted by a relay run now, before the objects of this test are gone.
    lumetta::platform::RunMainLoopFor(0.02);
    sent_.clear();
    if (tree_) tree_->Release();
    if (window_) window_->Destroy();
    framework_->Uninit(0, 0, 0, 0);
    framework_.reset();
    // The maker is global, so it is taken back for the tests that follow.
    PubQuindle::SetEditFieldMaker(nullptr);
  }
  void Type(PubQuindle::Edit *field, const std::string &text) { field->SetText(text.c_str()); }
  void Click(const char *name) {
    Element *e = nullptr;
    // FindElement hands out a reference, which is released at the end. The event number is the one
    // the dialog attaches its button handlers to.
    ASSERT_TRUE(tree_->FindElement(name, &e));
    PubQuindle::EventArgs args(0x30000, e);
    e->Invoke(&args);
    e->Release();
  }
  bool SendEnabled() { return dlg_->SendButton()->GetEnable() != 0; }
  std::string Field(PubQuindle::Edit *field) {
    // Larger than the dialog's own 2,048-byte buffer, so a longer text is not cut by this helper
    // at the same place.
    char buffer[4096] = {};
    field->GetText(buffer, sizeof buffer);
    return buffer;
  }
  // The service answers the last request.
  void Answer(int code, const IpmValue *result = nullptr) {
    ASSERT_FALSE(sent_.empty());
    sent_.back().receiver->response(result, code);
    // The relay posts its verdict to the main loop, so without this pass the dialog would not have
    // heard anything when the test checks.
    lumetta::platform::RunMainLoopFor(0.02);
  }
  static IpmValue Reply(IpmValue code) {
    IpmValue reply = IpmValue::Map();
    reply.Set("code", std::move(code));
    reply.Set("msg", IpmValue::Text("received"));
    return reply;
  }

  photoset_test::TempFolder data_;
  // Declared before the framework, which holds a pointer to it, and therefore destroyed after it.
  shellui::ScriptedShellUI ui_;
  std::unique_ptr<CAppFramework> framework_;
  Element *tree_ = nullptr;
  PubQuindle::Window *window_ = nullptr;
  // The closer and the requests are declared below and would be destroyed before this pointer,
  // which is why TearDown drops the dialog itself.
  CZBAutoPtr<CLEFeedbackDlg> dlg_;
  FeedbackCloser closer_;
  std::vector<SentRequest> sent_;
  // Set to false, the sender acts as if the request could not start.
  bool sender_answer_ = true;
};

TEST(FeedbackRulesTest, OnlyASignedReplyWithCodeZeroIsTaken) {
  auto reply = [](IpmValue code) {
    IpmValue r = IpmValue::Map();
    r.Set("code", std::move(code));
    return r;
  };
  const IpmValue zero = reply(IpmValue::Number(0)), zero_text = reply(IpmValue::Text("0"));
  const IpmValue one = reply(IpmValue::Number(1)), minus = reply(IpmValue::Number(-1));
  const IpmValue one_text = reply(IpmValue::Text("1")), empty_text = reply(IpmValue::Text(""));
  // Both values have the default number 0, so these rows fail if the kind is not looked at.
  const IpmValue null_code = reply(IpmValue::Null()), false_code = reply(IpmValue::Bool(false));
  const IpmValue none = IpmValue::Map();
  const struct {
    const IpmValue *result;
    int err;
    bool taken;
  } rows[] = {
      {&zero, kIpmSuccess, true},        {&zero_text, kIpmSuccess, true}, {&zero, kIpmBadSign, false},
      {&zero, kIpmConnectionFailed, false}, {&zero, kIpmTimedOut, false}, {&zero, kIpmMalformed, false},
      {&one, kIpmSuccess, false},        {&minus, kIpmSuccess, false},    {&one_text, kIpmSuccess, false},
      {&empty_text, kIpmSuccess, false}, {&null_code, kIpmSuccess, false}, {&false_code, kIpmSuccess, false},
      {&none, kIpmSuccess, false},       {nullptr, kIpmSuccess, false},
  };
  // The pointer difference prints the row's index when a check fails.
  for (const auto &row : rows) EXPECT_EQ(FeedbackReplyAccepted(row.result, row.err), row.taken) << &row - rows;
}

TEST(FeedbackRulesTest, TrimAndEmail) {
  // The fourth row is a no-break space and a line separator in UTF-8, which a byte-wise ASCII trim
  // would leave. The last row keeps its inner line break.
  const struct {
    const char *in, *out;
  } kTrims[] = {
      {"", ""}, {"   ", ""}, {" \n\r\t ", ""}, {"\xc2\xa0\xe2\x80\xa8", ""}, {"a", "a"}, {"  a b \n", "a b"},
      {"\n\nhello\nworld\n", "hello\nworld"},
  };
  for (const auto &c : kTrims) EXPECT_EQ(TrimFeedbackText(c.in), c.out) << c.in;

  const struct {
    std::string address;
    bool ok;
  } kEmails[] = {
      {"a@b.c", true},
      {"name@example.com", true},
      {"First.Last+tag@sub-domain.example.co.uk", true},
      {"A@B.CO", true},
      {"a@b", false},               // no dot after the at sign
      {"@b.c", false},
      {"a@.c", false},
      {"a@b.", false},
      {"a@b..c", false},
      {"a@b-.c", false},
      {"", false},
      {"plain text", false},
      {"name@example.com and more", true},  // a match anywhere suffices
      {"a b@c.d", true},
      {"a..b@c.d", true},
      {"\xc3\xa9@b.c", false},      // "é" is not a word character
      {"a\xc3\xa9@b.c", false},
      {"a@b\xc3\xa9.c", false},
      {"a_1@b_2.c_3", true},
      {std::string(2000, 'a') + "@b.c", true},
      {std::string(2047, 'a'), false},
  };
  // Cuts the message short, since two of the addresses have about 2,000 characters.
  for (const auto &c : kEmails) EXPECT_EQ(IsFeedbackEmail(c.address), c.ok) << c.address.substr(0, 40);
}

TEST_F(FeedbackDlgTest, SendIsEnabledByTrimmedText) {
  // No text has been typed yet, so this checks the state InitDialog sets.
  EXPECT_FALSE(SendEnabled());
  // The message field has the keyboard focus from the start.
  EXPECT_EQ(framework_->GetApplication()->GetFocus(), static_cast<Element *>(dlg_->InfoField()));
  const struct {
    const char *text;
    bool enabled;
  } kCases[] = {
      {"   ", false}, {"\n\r\n", false}, {" x ", true}, {"", false}, {"\xc2\xa0", false}, {"\nHi\n", true},
  };
  // The rows alternate between on and off, so the button has to change in both directions within
  // one dialog.
  for (const auto &c : kCases) {
    Type(dlg_->InfoField(), c.text);  // raises the change event the dialog listens to
    EXPECT_EQ(SendEnabled(), c.enabled) << c.text;
  }
}

TEST_F(FeedbackDlgTest, BadAddressesAreRefusedAndNothingIsSent) {
  Type(dlg_->InfoField(), "Nice program");
  // Empty, only white space, no dot after the at sign, and no at sign at all. The second is
  // refused because the address is trimmed before it is checked.
  for (const char *address : {"", "   ", "a@b", "name at example.com"}) {
    // Cleared for each address, so the count of 1 below belongs to this click.
    ui_.alerts.clear();
    Type(dlg_->AddressField(), address);
    Click("Btn_Save");
    ASSERT_EQ(ui_.alerts.size(), 1u) << address;
    EXPECT_EQ(ui_.alerts[0].style, shellui::AlertStyle::kCritical);
    EXPECT_EQ(ui_.alerts[0].message, framework_->Text("IDS_Email_Warning"));
    EXPECT_EQ(ui_.alerts[0].informative, "");
    // Without this, a missing text would make both sides of the comparison above empty and still
    // pass.
    EXPECT_FALSE(ui_.alerts[0].message.empty());
  }
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(closer_.closed, 0);
  // A refusal leaves the message for another try.
  EXPECT_EQ(Field(dlg_->InfoField()), "Nice program");
}

TEST_F(FeedbackDlgTest, TheRequestHasItsFiveMembers) {
  // White space at the ends has to go, while the "&" has to reach the request map unchanged.
  Type(dlg_->InfoField(), "\n  It works & I like it  \n");
  Type(dlg_->AddressField(), "  someone@example.org ");
  Click("Btn_Save");
  ASSERT_EQ(sent_.size(), 1u);
  const IpmValue &r = sent_[0].request;
  ASSERT_EQ(r.kind, IpmValue::Kind::kMap);
  const char *language = framework_->GetLanguage();
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"email", "someone@example.org"},
      {"version", CommonController::GetVersion()},
      {"contents", "It works & I like it"},
      {"lan", language ? language : ""},
      {"appkey", "7E199B2E0640011B"},
  };
  ASSERT_EQ(r.map.size(), expected.size());
  // Compared by position, so the order of the members is checked along with their values.
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(r.map[i].first, expected[i].first);
    EXPECT_EQ(r.map[i].second, IpmValue::Text(expected[i].second)) << expected[i].first;
  }
  // The row above compares the version with the same function the dialog calls. This ties it to
  // the version the build gives.
  EXPECT_EQ(CommonController::GetVersion(), LUMETTA_TEST_VERSION);
  // One request at a time: Send is off until the answer.
  EXPECT_FALSE(SendEnabled());
  // The click raises the event directly, and the request count shows that the pending request
  // blocks it.
  Click("Btn_Save");
  EXPECT_EQ(sent_.size(), 1u);
  EXPECT_TRUE(ui_.alerts.empty());
}

TEST_F(FeedbackDlgTest, ThanksOnlyForAConfirmedRequest) {
  Type(dlg_->InfoField(), "Hello");
  Type(dlg_->AddressField(), "a@b.cd");
  // Every failure: the error, the dialog stays with its texts, Send again. A call that ended
  // well but whose reply says no, or says nothing, is a failure too.
  const IpmValue taken = Reply(IpmValue::Number(0)), refused = Reply(IpmValue::Number(5));
  const IpmValue silent = IpmValue::Map();
  // Pairs the call's code with a reply. A good reply under a failed code is refused, and so is a
  // good code with no reply, with code 5 or with an empty map.
  const std::pair<int, const IpmValue *> failures[] = {
      {kIpmBadSign, nullptr},       {kIpmMalformed, nullptr}, {kIpmConnectionFailed, nullptr},
      {kIpmTimedOut, nullptr},      {kIpmBadSign, &taken},    {kIpmConnectionFailed, &taken},
      {kIpmSuccess, nullptr},       {kIpmSuccess, &refused},  {kIpmSuccess, &silent},
  };
  // The rounds share one dialog, so each also proves that the failure before it left the dialog
  // able to send again.
  for (const auto &[code, result] : failures) {
    ui_.alerts.clear();
    Click("Btn_Save");
    ASSERT_TRUE(dlg_->Sending());
    EXPECT_TRUE(ui_.alerts.empty());  // nothing shown before the answer
    Answer(code, result);
    ASSERT_EQ(ui_.alerts.size(), 1u) << code;
    EXPECT_EQ(ui_.alerts[0].style, shellui::AlertStyle::kCritical);
    EXPECT_EQ(ui_.alerts[0].informative, framework_->Text("IDS_Feedback_Failed"));
    EXPECT_EQ(closer_.closed, 0);
    // Send being on again shows that the relay was dropped before the button's state was worked
    // out.
    EXPECT_TRUE(SendEnabled());
    EXPECT_EQ(Field(dlg_->InfoField()), "Hello");
  }
  // A request that could not start.
  sender_answer_ = false;
  ui_.alerts.clear();
  Click("Btn_Save");
  // The alert is there without an Answer, because a sender that returns false is reported within
  // the click itself.
  ASSERT_EQ(ui_.alerts.size(), 1u);
  EXPECT_EQ(ui_.alerts[0].informative, framework_->Text("IDS_Feedback_Failed"));
  EXPECT_EQ(ui_.alerts[0].style, shellui::AlertStyle::kCritical);
  EXPECT_FALSE(dlg_->Sending());
  EXPECT_TRUE(SendEnabled());
  // Confirmed: closed, then the thanks.
  sender_answer_ = true;
  ui_.alerts.clear();
  Click("Btn_Save");
  // Answers the newest entry, which matters because earlier requests of this test are still in the
  // list.
  Answer(kIpmSuccess, &taken);
  EXPECT_EQ(closer_.closed, 1);
  ASSERT_EQ(ui_.alerts.size(), 1u);
  // The thanks stand in the informative text. The message is the application title, the default of
  // Alert.
  EXPECT_EQ(ui_.alerts[0].message, framework_->Text("IDS_APPTITLE"));
  EXPECT_EQ(ui_.alerts[0].title, framework_->Text("IDS_APPTITLE"));
  EXPECT_EQ(ui_.alerts[0].buttons, std::vector<std::string>{framework_->Text("IDS_OK")});
  EXPECT_EQ(ui_.alerts[0].informative, framework_->Text("IDS_Feedback_Info"));
  EXPECT_NE(ui_.alerts[0].style, shellui::AlertStyle::kCritical);
  // A second answer for the same request changes nothing.
  Answer(kIpmSuccess, &taken);
  // The relay still points to the dialog, so the answer does reach OnReply, which stops because no
  // request is pending.
  EXPECT_EQ(ui_.alerts.size(), 1u);
  EXPECT_EQ(closer_.closed, 1);
}

TEST_F(FeedbackDlgTest, EscapeClosesWithoutSendingAndCancelCloses) {
  Type(dlg_->InfoField(), "Hello");
  Type(dlg_->AddressField(), "a@b.cd");
  shellui::ShellEvent key;
  key.type = shellui::EventType::kKeyDown;
  // Other keys must leave the dialog open. They are sent as presses, the kind of event that Escape
  // acts on.
  for (uint32_t other : {0xff0du, uint32_t(' '), uint32_t('a')}) {
    key.key_code = other;
    dlg_->OnSysEvent(key);
  }
  // The release of Escape comes first and must not close. The press that follows does, so the
  // count goes from 0 to 1.
  key.type = shellui::EventType::kKeyUp;
  key.key_code = 0xff1b;
  dlg_->OnSysEvent(key);
  EXPECT_EQ(closer_.closed, 0);
  key.type = shellui::EventType::kKeyDown;
  dlg_->OnSysEvent(key);
  EXPECT_EQ(closer_.closed, 1);
  // The dialog had a valid message and address, so nothing but the missing Send click keeps a
  // request from going out.
  EXPECT_TRUE(sent_.empty());
  Click("Btn_Cancel");
  EXPECT_EQ(closer_.closed, 2);
  EXPECT_TRUE(sent_.empty());
  EXPECT_TRUE(ui_.alerts.empty());
}

TEST_F(FeedbackDlgTest, AnAnswerAfterTheDialogWentIsDropped) {
  Type(dlg_->InfoField(), "Hello");
  Type(dlg_->AddressField(), "a@b.cd");
  Click("Btn_Save");
  ASSERT_EQ(sent_.size(), 1u);
  // The same order as in the controller's destructor: detach first, then drop the reference.
  dlg_->UninitDialog();
  dlg_ = nullptr;
  // The receiver survives in the list. Had this answer reached the dialog, success without a
  // result would have raised the failure alert.
  sent_[0].receiver->response(nullptr, kIpmSuccess);
  // The relay posts in any case, so the loop has to run for the checks below to mean something.
  lumetta::platform::RunMainLoopFor(0.02);
  EXPECT_TRUE(ui_.alerts.empty());
  EXPECT_EQ(closer_.closed, 0);
}

TEST_F(FeedbackDlgTest, LongTextsAreCutOnACharacterBoundary) {
  // 2,046 bytes and a two-byte character: the field gives 2,047 bytes at most, so the character goes.
  Type(dlg_->InfoField(), std::string(2046, 'a') + "\xc3\xa9" + "tail");
  Type(dlg_->AddressField(), "a@b.cd");
  Click("Btn_Save");
  ASSERT_EQ(sent_.size(), 1u);
  // The two-byte character would need bytes 2,047 and 2,048. Half of it would not be valid UTF-8,
  // so 2,046 bytes remain and the tail is lost as well.
  EXPECT_EQ(sent_[0].request.Find("contents")->text, std::string(2046, 'a'));
}

TEST(FeedbackSettingsTest, FirstFolderWithTheFileHolds) {
  photoset_test::TempFolder root;
  namespace fs = std::filesystem;
  // The user folder is only named here and not yet created, so the first load has to pass over it.
  const fs::path user = fs::path(root.path()) / "user", system = fs::path(root.path()) / "system";
  fs::create_directories(system / "Ovantis Lumetta+");
  {
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before it is read.
    std::ofstream(system / "Ovantis Lumetta+" / "feedback.conf")
        << "[Feedback]\nAppKey=0123456789ABCDEF\nAppSecret=61DD26078B8A0C8206985E9A4ACCE125\n"
           "ServiceURL=https://127.0.0.1:1/userservice/WebService.asmx\nNamespaceURL=https://service.test/UserService/\n"
           "CAFile=/etc/test-authority.pem\n";
  }
  // The user folder comes first in the list but has no file, so the values come from the system
  // folder.
  FeedbackServiceSettings s = LoadFeedbackServiceSettings({user.string(), system.string()});
  EXPECT_TRUE(s.complete());
  EXPECT_EQ(s.app_key, "0123456789ABCDEF");
  EXPECT_EQ(s.app_secret, "61DD26078B8A0C8206985E9A4ACCE125");
  EXPECT_EQ(s.service_url, "https://127.0.0.1:1/userservice/WebService.asmx");
  EXPECT_EQ(s.namespace_url, "https://service.test/UserService/");
  EXPECT_EQ(s.ca_file, "/etc/test-authority.pem");
  // Now both folders have a file, and the user's sets one key.
  fs::create_directories(user / "Ovantis Lumetta+");
  { std::ofstream(user / "Ovantis Lumetta+" / "feedback.conf") << "[Feedback]\nAppKey=FFFF\n"; }
  s = LoadFeedbackServiceSettings({user.string(), system.string()});
  EXPECT_EQ(s.app_key, "FFFF");
  // The secret and the addresses of the system file are not filled in, which shows that the first
  // file holds as a whole.
  EXPECT_FALSE(s.complete());
  // Without all four settings nothing is sent.
  EXPECT_FALSE(MakeFeedbackSender(s)(IpmValue::Map(), nullptr));
  // A folder that does not exist is passed over without an error and leaves the settings empty.
  EXPECT_FALSE(LoadFeedbackServiceSettings({(fs::path(root.path()) / "none").string()}).complete());
}

}  // namespace
