#pragma once

#include <QString>
#include <deque>
#include <functional>
#include <vector>

#include "ui/kit/dialogs.h"

namespace mq::test {

// Answers every dialog from a script and records what was shown.
class ScriptedDialogs : public ui::Dialogs {
public:
    struct Shown {
        QString kind, title, text;
        bool had_parent;
    };
    std::vector<Shown> shown;
    std::deque<bool> yes_no_answers;   // empty: "no"
    std::deque<QString> file_answers;  // empty: cancelled
    // Runs while a question is open, as the real dialog's own event loop would run timers and
    // the message poll before the user answers.
    std::function<void()> while_asking;
    QString last_save_suggestion;  // the path the last save dialog offered

    void show_info(QWidget* parent, const QString& title, const QString& text) override {
        record("info", parent, title, text);
    }
    void show_warning(QWidget* parent, const QString& title, const QString& text) override {
        record("warning", parent, title, text);
    }
    void show_error(QWidget* parent, const QString& title, const QString& text) override {
        record("error", parent, title, text);
    }
    bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override {
        record("question", parent, title, text);
        if (while_asking) while_asking();
        return pop(yes_no_answers, false);
    }
    QString choose_open_file(QWidget* parent, const QString& title, const QString&,
                             const QString&) override {
        record("open_file", parent, title, {});
        return pop(file_answers, QString());
    }
    QString choose_save_file(QWidget* parent, const QString& title, const QString& suggestion,
                             const QString&) override {
        record("save_file", parent, title, {});
        last_save_suggestion = suggestion;
        return pop(file_answers, QString());
    }

private:
    void record(const char* kind, QWidget* parent, const QString& title, const QString& text) {
        shown.push_back({kind, title, text, parent != nullptr});
    }
    template <typename T>
    static T pop(std::deque<T>& answers, T fallback) {
        if (answers.empty()) return fallback;
        T value = answers.front();
        answers.pop_front();
        return value;
    }
};

}  // namespace mq::test
