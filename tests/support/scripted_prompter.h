// A prompter for flow tests: records every text shown, in order, and answers from a script.
// Each call takes the next answer of its kind; a call without a scripted answer fails the test
// and answers "No"/cancel, so an unexpected question can never make a flow go on.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "settings/prompter.h"

class CScriptedPrompter : public IPrompter {
 public:
  // One entry per call, in order: "message: ...", "question: ...", "open: <filter>|<folder>" (with
  // "|<pattern>" when the chooser starts with a name pattern),
  // "save: <filter>|<folder>|<default name>", "password: <mode>|<heading>|<text>",
  // "signature request: <caption>", "certificate request", "url: ...",
  // "comments: <add|read>|<banner title>|<banner subtitle>|<name>" (the text shown goes to
  // shownComments).
  std::vector<std::string> calls;

  std::deque<bool> questions;
  std::deque<EAnswer> cancellableQuestions;  // "question with cancel: ..."
  std::deque<QString> openFiles;             // empty text: cancelled
  std::deque<QString> saveFiles;             // empty text: cancelled
  struct SPasswordAnswer {
    bool ok = true;
    std::string password;
    std::function<void(const SPasswordDialogRequest&)> action = {};  // e.g. fill the pool
    std::function<void(SPasswordDialogResult&)> fill = {};           // e.g. the confirmed date and zone
  };
  std::deque<SPasswordAnswer> passwords;
  // Request screens: the action plays the person's part on the record and settings.
  struct SScreenAnswer {
    bool ok = true;
    std::function<void(SSignatureRequestSettings*, CSignatureData&)> action;
  };
  std::deque<SScreenAnswer> screens;
  std::deque<bool> urls;  // result of OpenUrl
  QString openFailure;    // what OpenFailureCause says
  std::vector<SSignatureRequestSettings> shownSettings;
  // Comments screen: the action plays the person's part (add mode: changes request.sText).
  std::deque<std::function<void(SCommentsRequest&)>> comments;
  std::vector<QString> shownComments;

  // Runs as each message shows (e.g. to look at the program's state at that moment).
  std::function<void(const QString&)> onMessage;

  void Message(const QString& text) override {
    calls.push_back("message: " + text.toStdString());
    if (onMessage) onMessage(text);
  }

  bool Question(const QString& text) override {
    calls.push_back("question: " + text.toStdString());
    return Next(questions, false, "question");
  }

  EAnswer QuestionWithCancel(const QString& text) override {
    calls.push_back("question with cancel: " + text.toStdString());
    return Next(cancellableQuestions, EAnswer::Cancel, "question with cancel");
  }

  QString OpenFile(const QString&, const QString& filter, const QString& folder) override {
    calls.push_back("open: " + filter.toStdString() + "|" + folder.toStdString());
    return Next(openFiles, QString(), "open chooser");
  }

  QString OpenFileWithPattern(const QString&, const QString& filter, const QString& folder,
                              const QString& pattern) override {
    calls.push_back("open: " + filter.toStdString() + "|" + folder.toStdString() + "|" +
                    pattern.toStdString());
    return Next(openFiles, QString(), "open chooser");
  }

  QString SaveFile(const QString&, const QString& filter, const QString& folder,
                   const QString& defaultName) override {
    calls.push_back("save: " + filter.toStdString() + "|" + folder.toStdString() + "|" +
                    defaultName.toStdString());
    return Next(saveFiles, QString(), "save chooser");
  }

  bool PasswordDialog(const SPasswordDialogRequest& request, SPasswordDialogResult& result) override {
    calls.push_back("password: " + std::to_string(static_cast<int>(request.mode)) + "|" +
                    request.sHeading.toStdString() + "|" + request.sText.toStdString());
    SPasswordAnswer answer = Next(passwords, SPasswordAnswer{false, {}, {}, {}}, "password dialog");
    if (answer.action) answer.action(request);
    if (answer.ok) result.sPassword = answer.password;
    if (answer.ok && answer.fill) answer.fill(result);
    return answer.ok;
  }

  bool ShowSignatureRequest(SSignatureRequestSettings& settings, CSignatureData& record) override {
    calls.push_back("signature request: " + settings.sCaption.toStdString());
    shownSettings.push_back(settings);
    SScreenAnswer answer = Next(screens, SScreenAnswer{false, {}}, "signature request screen");
    if (answer.action) answer.action(&settings, record);
    return answer.ok;
  }

  bool ShowCertificateRequest(CSignatureData& record) override {
    calls.push_back("certificate request");
    SScreenAnswer answer = Next(screens, SScreenAnswer{false, {}}, "certificate request screen");
    if (answer.action) answer.action(nullptr, record);
    return answer.ok;
  }

  bool ShowComments(SCommentsRequest& request) override {
    calls.push_back(std::string("comments: ") + (request.bAddMode ? "add" : "read") + "|" +
                    request.sBannerTitle.toStdString() + "|" + request.sBannerSubtitle.toStdString() + "|" +
                    request.sName.toStdString());
    shownComments.push_back(request.sText);
    const QString before = request.sText;
    auto action = Next(comments, std::function<void(SCommentsRequest&)>(), "comments screen");
    if (action) action(request);
    return request.sText != before;
  }

  bool OpenUrl(const QString& url) override {
    calls.push_back("url: " + url.toStdString());
    return Next(urls, false, "open url");
  }
  QString OpenFailureCause() const override { return openFailure; }

  // Every scripted answer was used.
  bool ScriptUsed() const {
    return questions.empty() && cancellableQuestions.empty() && openFiles.empty() && saveFiles.empty() &&
           passwords.empty() && screens.empty() && urls.empty() && comments.empty();
  }

 private:
  template <typename T>
  T Next(std::deque<T>& queue, T fallback, const char* what) {
    if (queue.empty()) {
      ADD_FAILURE() << "unscripted " << what
                    << " after: " << (calls.empty() ? std::string("(nothing)") : calls.back());
      return fallback;
    }
    T value = std::move(queue.front());
    queue.pop_front();
    return value;
  }
};
