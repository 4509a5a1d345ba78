// The certificate question on a real X server: what it shows for a first
// self-signed certificate and for a changed one, and that each way of
// answering (its buttons, a click, the close box) returns the right answer.
#include "ui/trust_dialog.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <gtest/gtest.h>

#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Input.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/ui/window_pixels.h"
#include "ui/theme.h"

namespace {

// Each test's dialog shows this fingerprint. It is 95 characters long, so the dialog must break it
// across two lines.
const char *const kFingerprint =
    "0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9:"
    "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF";
// Reasons arrive one per line. The dialog joins them with ". " on a single line.
const char *const kSelfSigned =
    "The certificate is self-signed\n"
    "The certificate is for another host name";
// This reason text makes the dialog ask about a changed certificate instead of a first self-signed
// one.
const char *const kChanged =
    "THE CERTIFICATE HAS CHANGED since you trusted it.\n"
    "This could mean someone is intercepting the connection.\n"
    "The certificate is not signed by a trusted authority";

// Runs `act` on the dialog once it is on screen, from inside its own loop.
struct Step {
    // `act` answers the dialog. `tries` counts how often run_step found no dialog on screen yet.
    std::function<void(TrustDialog *)> act;
    int tries = 0;
};

// Runs as a timeout inside the dialog's loop. Until a shown, visible dialog exists it checks again
// every 0.01 s, giving up after 500 tries, about 5 s. settle() then lets drawing finish before
// `act` reads or answers the dialog.
void run_step(void *data) {
    Step *step = static_cast<Step *>(data);
    TrustDialog *dialog = TrustDialog::asking();
    if (!dialog || !dialog->shown() || !dialog->visible()) {
        if (++step->tries < 500)
            Fl::repeat_timeout(0.01, run_step, data);
        else
            ADD_FAILURE() << "the dialog never showed";
        return;
    }
    settle();
    step->act(dialog);
}

// Fires after 20 s. It records a failure and hides dialogs until none is asking. The `shown()`
// check stops it looping forever on a dialog that is asking but not shown.
void close_left_open(void *) {
    ADD_FAILURE() << "a dialog was left unanswered";
    while (TrustDialog *d = TrustDialog::asking()) {
        if (!d->shown())
            break;
        d->hide();
    }
}

// Certificate windows on screen.
int dialogs_shown() {
    // A successful dynamic_cast that is also shown adds 1, anything else adds 0.
    int n = 0;
    for (Fl_Window *w = Fl::first_window(); w; w = Fl::next_window(w))
        n += dynamic_cast<TrustDialog *>(w) && w->shown();
    return n;
}

// Asks and answers through `act`; a failsafe closes a dialog left open.
int ask(const char *host, int port, const char *reason, Step &step) {
    // Both timeouts are armed before the call, because show_trust_dialog does not return until the
    // dialog is answered.
    Fl::add_timeout(0.01, run_step, &step);
    Fl::add_timeout(20.0, close_left_open);
    int answer = show_trust_dialog(host, port, kFingerprint, reason);
    // Removing them afterwards keeps a still-polling step, or the failsafe, from firing during a
    // later test.
    Fl::remove_timeout(run_step, &step);
    Fl::remove_timeout(close_left_open);
    return answer;
}

struct TrustDialogTest : ::testing::Test {
    static void SetUpTestSuite() { init_look(0); }
};

TEST_F(TrustDialogTest, FirstSelfSignedCertificateAsksPlainly) {
    std::string headline, message, reason, print, title;
    Fl_Color headline_colour = 0;
    int w = 0, h = 0;
    // Values are copied out inside the step, because the dialog is gone by the time ask returns.
    Step step{[&](TrustDialog *d) {
        title = d->label();
        w = d->w();
        h = d->h();
        headline = d->headline_text();
        headline_colour = d->headline()->labelcolor();
        message = d->message_text();
        reason = d->reason_text();
        print = d->fingerprint_text();
        d->button(TRUST_ALWAYS)->do_callback();
    }};
    EXPECT_EQ(ask("mud.example", 4000, kSelfSigned, step), TRUST_ALWAYS);
    EXPECT_EQ(title, "Certificate");
    EXPECT_EQ(w, 540);
    EXPECT_EQ(h, 330);
    EXPECT_EQ(headline, "This server's identity can't be verified");
    EXPECT_EQ(headline_colour, theme_fl_colour(THEME_TEXT));
    EXPECT_EQ(message,
              "mud.example 4000 uses a certificate that isn't signed by an authority this computer "
              "trusts. Many MUDs use their own certificates; check the fingerprint with the MUD's "
              "admins if you can.");
    EXPECT_EQ(reason,
              "Reason: The certificate is self-signed. The certificate is for another host name");
    size_t line_feed = print.find('\n');
    ASSERT_NE(line_feed, std::string::npos);
    // The first line holds 48 characters, the first 16 pairs with their colons. The remaining 47
    // go on the second line.
    EXPECT_EQ(print.substr(0, line_feed), std::string(kFingerprint).substr(0, 48));
    EXPECT_EQ(print.substr(line_feed + 1), std::string(kFingerprint).substr(48));
    EXPECT_EQ(print.size() - line_feed - 1, 47u);
    // After an answer, no dialog is left asking.
    EXPECT_EQ(TrustDialog::asking(), nullptr);
}

TEST_F(TrustDialogTest, ChangedCertificateWarns) {
    std::string headline, message, reason;
    Fl_Color headline_colour = 0;
    Step step{[&](TrustDialog *d) {
        headline = d->headline_text();
        headline_colour = d->headline()->labelcolor();
        message = d->message_text();
        reason = d->reason_text();
        d->button(TRUST_REFUSE)->do_callback();
    }};
    EXPECT_EQ(ask("mud.example", 4000, kChanged, step), TRUST_REFUSE);
    EXPECT_EQ(headline, "This server's certificate has changed");
    EXPECT_EQ(headline_colour, theme_fl_colour(THEME_ALERT));
    EXPECT_EQ(message,
              "mud.example 4000 now presents a different certificate than the one you trusted. "
              "Someone may be intercepting the connection.");
    // All reason lines are joined into one line, and the text still starts with the
    // changed-certificate line.
    EXPECT_EQ(reason.find('\n'), std::string::npos);
    EXPECT_EQ(reason.rfind("Reason: THE CERTIFICATE HAS CHANGED since you trusted it. This could", 0), 0u);
}

TEST_F(TrustDialogTest, EachButtonGivesItsAnswer) {
    struct Row {
        int button;
        const char *label;
    } rows[] = {{TRUST_REFUSE, "Don't connect"}, {TRUST_ONCE, "Connect once"}, {TRUST_ALWAYS, "Always trust"}};
    for (Row row : rows) {
        std::string label;
        Step step{[&](TrustDialog *d) {
            label = d->button(row.button)->label();
            d->button(row.button)->do_callback();
        }};
        EXPECT_EQ(ask("h", 1, kSelfSigned, step), row.button) << row.label;
        EXPECT_EQ(label, row.label);
    }
}

// A real press and release at the button's centre, not a direct callback. FL_Button + 1 is the
// left mouse button. The position checks pin down the layout.
TEST_F(TrustDialogTest, ClickingConnectOnceAnswersOnce) {
    Step step{[](TrustDialog *d) {
        Fl_Button *b = d->button(TRUST_ONCE);
        EXPECT_EQ(b->x(), 216);
        EXPECT_EQ(b->y(), 278);
        Fl::e_x = b->x() + b->w() / 2;
        Fl::e_y = b->y() + b->h() / 2;
        Fl::e_x_root = d->x() + Fl::e_x;
        Fl::e_y_root = d->y() + Fl::e_y;
        Fl::e_keysym = FL_Button + 1;
        Fl::e_state = FL_BUTTON1;
        Fl::handle(FL_PUSH, d);
        Fl::e_state = 0;
        Fl::handle(FL_RELEASE, d);
    }};
    EXPECT_EQ(ask("mud.example", 4000, kSelfSigned, step), TRUST_ONCE);
}

TEST_F(TrustDialogTest, ClosingTheWindowRefuses) {
    // Closing the window counts as refusing.
    Step step{[](TrustDialog *d) { Fl::handle(FL_CLOSE, d); }};
    EXPECT_EQ(ask("mud.example", 4000, kSelfSigned, step), TRUST_REFUSE);
}

TEST_F(TrustDialogTest, HeadlineIsDrawnInTheAlertColourWhenChanged) {
    bool alert_seen = false;
    Step step{[&](TrustDialog *d) {
        uint32_t alert = theme_colour(THEME_ALERT);
        // Scans a 300×28 area at (24,18) for any pixel in the alert colour.
        for (uint32_t p : window_pixels(d, 24, 18, 300, 28))
            alert_seen = alert_seen || p == alert;
        d->answer(TRUST_REFUSE);
    }};
    ask("mud.example", 4000, kChanged, step);
    EXPECT_TRUE(alert_seen);
}

TEST_F(TrustDialogTest, QuestionsAskedTogetherAppearOneAfterAnother) {
    // The first dialog's loop runs the second question (as the bridge's
    // wake-up would); it must wait for the first answer.
    std::vector<std::string> shown;  // host of each dialog, as it was answered
    int most_on_screen = 0;
    // It is static because the timeout callback below is a captureless lambda passed as a plain
    // function pointer, so it cannot capture a local.
    static int second_answer;
    second_answer = -1;
    auto answer_with = [&](int value) {
        // `value` is copied into each returned lambda. `shown` and `most_on_screen` are shared by
        // reference. The host is the message text's first word.
        return [&, value](TrustDialog *d) {
            shown.push_back(d->message_text().substr(0, d->message_text().find(' ')));
            most_on_screen = std::max(most_on_screen, dialogs_shown());
            d->answer(value);
        };
    };
    Step answer_second{answer_with(TRUST_ALWAYS)};
    // Answering the first dialog and then polling for the next one also shows that the second
    // dialog appears only after this answer.
    Step answer_first{[&](TrustDialog *d) {
        answer_with(TRUST_ONCE)(d);
        Fl::add_timeout(0.01, run_step, &answer_second);
    }};
    Step start{[&](TrustDialog *) {
        // From inside the first dialog's loop, a second question starts 0.01 s later. The first
        // answer waits until 0.1 s, so the second call is already waiting by then.
        Fl::add_timeout(0.01, [](void *) {
            second_answer = show_trust_dialog("b.example", 2, kFingerprint, kSelfSigned);
        });
        Fl::add_timeout(0.1, run_step, &answer_first);
    }};
    EXPECT_EQ(ask("a.example", 1, kSelfSigned, start), TRUST_ONCE);
    EXPECT_EQ(second_answer, TRUST_ALWAYS);
    // At no point were both dialogs on screen together.
    EXPECT_EQ(most_on_screen, 1);
    EXPECT_EQ(shown, std::vector<std::string>({"a.example", "b.example"}));
    EXPECT_EQ(TrustDialog::asking(), nullptr);
}

TEST_F(TrustDialogTest, AtSignsInTextsAreShownAsThemselves) {
    std::string message;
    std::string label;
    Step step{[&](TrustDialog *d) {
        message = d->message_text();
        label = d->child(1)->label();
        d->answer(TRUST_REFUSE);
    }};
    ask("user@mud.example", 23, "odd @ reason", step);
    EXPECT_EQ(message.rfind("user@mud.example 23 ", 0), 0u);
    // The label doubles each '@' so the toolkit does not read it as a symbol, while message_text
    // keeps the text as given.
    EXPECT_EQ(label.rfind("user@@mud.example 23 ", 0), 0u) << "'@' would start a symbol";
}

// Every text fits inside its box or wraps there, whatever its length: no box
// runs into the one below it, and the buttons and window grow to follow.
TEST_F(TrustDialogTest, EveryTextFitsInsideItsBox) {
    // A 128-character host name and a six-line reason test wrapping and growth.
    const std::string long_host = std::string(120, 'a') + ".example";
    struct {
        const char *name;
        std::string host;
        std::string reason;
    } cases[] = {
        {"self-signed", "mud.example", kSelfSigned},
        {"changed", "mud.example", kChanged},
        {"changed, long host", long_host, kChanged},
        {"many reasons", "mud.example",
         std::string(kChanged) + "\nThe certificate has expired\n"
                                 "The certificate is for another host name\n"
                                 "Certificate revoked\n"
                                 "Key usage does not include digital signature\n"
                                 "Unsupported certificate purpose"},
    };
    for (auto &c : cases) {
        Step step{[&](TrustDialog *d) {
            int bottom = 0;
            for (int i = 0; i < d->children(); i++) {
                Fl_Widget *w = d->child(i);
                EXPECT_GE(w->y(), bottom) << c.name << ": widget " << i << " overlaps the one above";
                // Buttons share one row, so only the other widgets raise the floor the next widget
                // must start below.
                if (dynamic_cast<Fl_Button *>(w) == nullptr)
                    bottom = w->y() + w->h();
                EXPECT_LE(w->x() + w->w(), d->w()) << c.name;
                EXPECT_LE(w->y() + w->h(), d->h()) << c.name;
                // With a starting width of 0, fl_measure does not wrap. The check therefore passes
                // only when the label's own line breaks keep every line inside the box, less its
                // border. The final 1 counts '@' symbols.
                int tw = 0, th = 0;
                fl_font(w->labelfont(), w->labelsize());
                fl_measure(w->label(), tw, th, 1);
                EXPECT_LE(tw, w->w() - Fl::box_dw(w->box())) << c.name << ": " << w->label();
                EXPECT_LE(th, w->h() - Fl::box_dh(w->box())) << c.name << ": " << w->label();
            }
            // the reason never runs under the fingerprint's label
            EXPECT_LE(d->reason_box()->y() + d->reason_box()->h(), d->fingerprint_label()->y()) << c.name;
            d->answer(TRUST_REFUSE);
        }};
        ask(c.host.c_str(), 4000, c.reason.c_str(), step);
    }
}

// On a possible interception the highlighted button refuses; on a first
// self-signed certificate it trusts, as before.
TEST_F(TrustDialogTest, HighlightedButtonRefusesWhenTheCertificateChanged) {
    struct {
        const char *reason;
        int highlighted;
    } cases[] = {{kChanged, TRUST_REFUSE}, {kSelfSigned, TRUST_ALWAYS}};
    for (auto &c : cases) {
        Step step{[&](TrustDialog *d) {
            // The highlighted button is the default answer and takes the accent colour. The other
            // two keep the plain button colour.
            EXPECT_EQ(d->default_answer(), c.highlighted);
            for (int answer : {TRUST_REFUSE, TRUST_ONCE, TRUST_ALWAYS})
                EXPECT_EQ(d->button(answer)->color(),
                          theme_fl_colour(answer == c.highlighted ? THEME_ACCENT : THEME_BUTTON_BG))
                    << answer;
            d->answer(TRUST_REFUSE);
        }};
        ask("mud.example", 4000, c.reason, step);
    }
}

// The keyboard goes back to the field that had it, so what the player types
// next (a name, a password) is not lost.
TEST_F(TrustDialogTest, KeyboardFocusReturnsAfterTheAnswer) {
    Fl_Double_Window window(300, 60, "focus before");
    Fl_Input field(10, 10, 280, 30);
    window.end();
    window.show();
    // Waits up to about 3 s for the window to appear before giving the field focus.
    for (int i = 0; i < 300 && !window.visible(); i++)
        Fl::wait(0.01);
    field.take_focus();
    ASSERT_EQ(Fl::focus(), &field);
    for (int answer : {TRUST_REFUSE, TRUST_ALWAYS}) {
        // A refusal, an acceptance, and below, a close on a changed certificate: each way of
        // answering must hand focus back to the field.
        Step step{[answer](TrustDialog *d) { d->button(answer)->do_callback(); }};
        EXPECT_EQ(ask("mud.example", 4000, kSelfSigned, step), answer);
        EXPECT_EQ(Fl::focus(), &field);
    }
    Step close{[](TrustDialog *d) { Fl::handle(FL_CLOSE, d); }};
    ask("mud.example", 4000, kChanged, close);
    EXPECT_EQ(Fl::focus(), &field);
}

}  // namespace
