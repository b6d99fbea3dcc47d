// The three pages of the wizard, each a modal dialog that the system's dialog manager makes from
// its template (page_templates.h, turned into records by dialog_resource.h) and finds its
// controls in by id.
#pragma once

// windows.h first (page_templates.h): everything below uses its types.
#include "winapp/page_templates.h"
//
#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "update/progress_page.h"
#include "update/update_run.h"
#include "winapp/dialog_resource.h"
#include "wizard/progress_model.h"

namespace tarv {

class CUpdateApp;

// What Show returns when the system could not make the page (DialogBoxIndirectParamW's -1).
inline constexpr INT_PTR PAGE_NOT_SHOWN = -1;

// The height `text` takes in `control`'s font, wrapped at words to `width` pixels: for the
// texts (the notice, the station window's hints) that grow their control to show all of it.
int WrappedTextHeight(HWND control, const std::wstring& text, int width);

// A page: a modal dialog from a template, with the program's icon. The page object lives
// longer than its window, which exists while Show runs.
class CPage {
  public:
    CPage(const CPage&) = delete;
    CPage& operator=(const CPage&) = delete;

    // Shows the page and waits until it ends. Returns the result it ended with, or
    // PAGE_NOT_SHOWN (GetLastError says why).
    INT_PTR Show();
    HWND Window() const { return m_hWnd; }

  protected:
    // `kind` names the page for the trace and the simulated operator.
    CPage(CUpdateApp& app, const DialogTemplate& dialog, const char* kind);
    virtual ~CPage() = default;

    // WM_INITDIALOG, with the window known. True lets the dialog manager focus the first
    // control in the tab order; false when the page has set the focus itself.
    virtual bool OnInitDialog() = 0;
    // WM_COMMAND from control `id`.
    virtual void OnCommand(int id, int notification) = 0;
    // Any other message; true when handled (DWLP_MSGRESULT then holds its result, when it has
    // one).
    virtual bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
        (void)message, (void)wParam, (void)lParam;
        return false;
    }
    // WM_QUERYENDSESSION: true lets Windows end the session (log off, shut down, restart).
    virtual bool OnQueryEndSession() { return true; }
    // WM_ENDSESSION, the session ending: the page's runs are stopped and their lines written
    // before this returns, since Windows may end the process any time after. The page itself and
    // every box are closed by the caller.
    virtual void OnEndSession() {}

    HWND Control(int id) const { return GetDlgItem(m_hWnd, id); }
    // Gives `control` the focus as the dialog manager does (the default button follows it).
    void Focus(HWND control) const;
    // For a refused end of the session: the reason Windows shows the user, set once (and said
    // in the trace each time); UnblockSessionEnd takes it back once no device is being written.
    void BlockSessionEnd();
    void UnblockSessionEnd();

    CUpdateApp& m_app;
    // Set on WM_INITDIALOG and never again: the progress page's worker reads it.
    HWND m_hWnd = nullptr;

  private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    CDialogResource m_resource;
    const char* m_kind;
    bool m_bSessionEndRefused = false;  // the reason is set
};

inline constexpr char WELCOME_PAGE[] = "tarv::CWelcomeDlg";
inline constexpr char START_PAGE[] = "tarv::CStartDlg";
inline constexpr char PROGRESS_PAGE[] = "tarv::CProgressDlg";

// The welcome page: the release notes in control 1000; Next goes on (IDOK), Cancel ends the
// program (IDCANCEL).
class CWelcomeDlg final : public CPage {
  public:
    CWelcomeDlg(CUpdateApp& app, std::string welcomeText);

  private:
    bool OnInitDialog() override;
    void OnCommand(int id, int notification) override;

    std::string m_welcomeText;
};

// The start page: the continuous-mode check box, with --ask-unit the Unit field (which has the
// focus, for a label scanner; its Enter is the dialog's, IDOK), and Start (IDOK) once a device
// is there.
class CStartDlg final : public CPage {
  public:
    explicit CStartDlg(CUpdateApp& app);

  private:
    bool OnInitDialog() override;
    void OnCommand(int id, int notification) override;

    bool m_bContinuous = false;
};

// Posted to the progress page after each change of the percentage; it carries no value.
inline constexpr UINT WM_UPDATE_PROGRESS = WM_APP + 1001;
// The worker's other requests, each carried out on the user-interface thread.
inline constexpr UINT WM_RUN_STATUS = WM_APP + 1002;     // sent; lParam: const std::string_view*
inline constexpr UINT WM_RUN_MESSAGE = WM_APP + 1003;    // sent; lParam: CProgressDlg::Request*
inline constexpr UINT WM_RUN_END_TIMER = WM_APP + 1004;  // posted
inline constexpr UINT WM_RUN_SOUND = WM_APP + 1005;      // posted

// How long the end of the session waits for a stopped run's worker: the stop closes the link at
// once, so it is quick.
inline constexpr DWORD SESSION_END_WAIT_MS = 5000;

// The progress page: the view of ProgressModel (src/wizard), which decides what it shows and
// does. It is also the run's page: the run calls it from its worker thread, and it hands every
// call to the user-interface thread by SendMessage (the status line and the boxes, which the
// worker waits for) and PostMessage (the rest) before the model gets it. The run starts when
// the window is there and is over when the window has gone.
class CProgressDlg final : public CPage, public ProgressPage, private ProgressView {
  public:
    // Results besides Quit (IDCANCEL).
    static constexpr INT_PTR RESULT_NEXT_DEVICE = IDOK;
    static constexpr INT_PTR RESULT_DECLINED = 3;

    explicit CProgressDlg(CUpdateApp& app);
    ~CProgressDlg() override;

    // How the page's run ended; Running when none was started.
    RunOutcome Outcome() const { return m_model.Outcome(); }

    // ProgressPage, called on the run's worker.
    void SetStatusText(std::string_view text) override;
    void PostProgress() override;
    MessageAnswer ShowMessage(std::string_view text, MessageButtons buttons) override;
    void ArmRunEndTimer() override;
    void PlaySuccessSound() override;

    // A box the worker waits for.
    struct Request {
        std::string_view text;
        MessageButtons buttons;
        MessageAnswer answer;
    };

  private:
    bool OnInitDialog() override;
    void OnCommand(int id, int notification) override;
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    bool OnQueryEndSession() override;
    void OnEndSession() override;

    // ProgressView.
    void ShowStatus(std::string_view text) override;
    void ShowPercent(int percent) override;
    void ShowNotice(const std::string& text) override;
    void ShowButtons(const ProgressButtons& buttons) override;
    void Focus(ProgressControl control) override;
    void StartTimer(ProgressTimer timer) override;
    void StopTimer(ProgressTimer timer) override;
    bool AskStopQuestion() override;
    void CloseStopQuestion() override {}  // the end of the session closes every box itself
    MessageAnswer RunBox(std::string_view text, MessageButtons buttons) override;
    void AnswerRunBox() override;
    void ShowPageMessage(const std::string& text) override;
    void ReportLogFailure(const std::string& error, bool onPage) override;
    void AllowSessionEnd() override { UnblockSessionEnd(); }
    void EndPage(PageResult result) override;

    ProgressModel m_model;
    int m_nWorkerBoxStopAnswer = IDOK;  // what a stop answers the run's box with
    HWND m_hWorkerBox = nullptr;
};

}  // namespace tarv
