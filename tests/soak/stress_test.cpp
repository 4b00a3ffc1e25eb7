#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/handle.h"
#include "common/textconv.h"
#include "tests/soak/commandmessage.h"
#include "tests/soak/explorerdriver.h"
#include "tests/soak/explorersession.h"
#include "tests/soak/sampledrun.h"
#include "tests/soak/watchdog.h"

// The stress run: eight threads use both built DLLs at once as Explorer's threads do (overlay
// questions, placeholder icons, menus with a command now and then) while another thread flips
// "ShellExtLog" and "EnableOverlay" and rewrites the shares' identity records and the
// placeholders' status records under them. At the end commands are still on their way while the
// test releases the last object and unloads the DLL. A watchdog fails the run on a deadlock.
// Afterwards no object of either DLL is alive, the context-menu DLL is gone once its last sender
// thread has ended, every message that reached the application is a whole bencoded dictionary,
// and both logs hold whole lines only. 30 seconds in scripts/soak, a few in the normal test run.

using Microsoft::WRL::ComPtr;

namespace {

constexpr int kWorkerThreads = 8;
constexpr DWORD kStallMilliseconds = 20000;
constexpr DWORD kPhaseMilliseconds = 60000;
// A worker invokes a command on every this many menus.
constexpr uint64_t kMenusPerCommand = 4;

// How long the sender threads may take to deliver and end once the commands are given.
constexpr DWORD kSettleMilliseconds = 30000;

DWORD RunMilliseconds()
{
    return FullScaleRun() ? 30000 : 3000;
}

// What went wrong in the threads: counted, with the first few described.
class Faults {
public:
    void Add(const std::string& text)
    {
        const CriticalSectionGuard guard(lock_);
        if (texts_.size() < 10)
            texts_.push_back(text);
        ++count_;
    }
    std::vector<std::string> Texts() const
    {
        const CriticalSectionGuard guard(lock_);
        return texts_;
    }
    size_t Count() const
    {
        const CriticalSectionGuard guard(lock_);
        return count_;
    }

private:
    mutable CriticalSection lock_;
    std::vector<std::string> texts_;
    size_t count_ = 0;
};

std::string HresultText(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

bool IsOverlayAnswer(HRESULT hr)
{
    return hr == S_OK || hr == S_FALSE;
}

class StressTest : public ExplorerSessionTest {
protected:
    // One worker's round: overlay questions, placeholder icons or a menu, in turn.
    void WorkRound(uint64_t round, Heartbeat& heart)
    {
        const std::vector<std::wstring> paths = tree.AllPaths();
        switch (round % 3) {
        case 0: {
            heart.doing = "asking overlay questions";
            const OverlaySet overlays(*overlayDll);
            if (!overlays.Complete()) {
                faults.Add("an overlay object could not be made");
                return;
            }
            for (const std::wstring& path : paths) {
                for (IShellIconOverlayIdentifier* overlay :
                     {overlays.readWrite.Get(), overlays.readOnly.Get(), overlays.done.Get()}) {
                    const HRESULT hr = overlay->IsMemberOf(path.c_str(), 0);
                    if (!IsOverlayAnswer(hr))
                        faults.Add("IsMemberOf answered " + HresultText(hr));
                }
            }
            break;
        }
        case 1:
            heart.doing = "extracting placeholder icons";
            for (const std::wstring* placeholder :
                 {&tree.idlePlaceholder, &tree.downloadingPlaceholder, &tree.outsidePlaceholder}) {
                const HRESULT hr = ExtractPlaceholderIcons(*menuDll, *placeholder);
                if (hr != S_OK)
                    faults.Add("Extract answered " + HresultText(hr));
            }
            break;
        default: {
            heart.doing = "opening a menu";
            const uint64_t menu = round / 3;
            const std::vector<std::wstring> selection = {paths[menu % paths.size()],
                                                         paths[(menu + 3) % paths.size()]};
            const UINT verb = menu % kMenusPerCommand == 0 ? kShareVerb : 0;
            const RightClickResult click = RightClick(*menuDll, selection, verb);
            if (click.queried != kMenuShown)
                faults.Add("QueryContextMenu answered " + HresultText(click.queried));
            if (verb && click.invoked != S_OK)
                faults.Add("InvokeCommand answered " + HresultText(click.invoked));
            if (verb)
                ++commandsInvoked;
            break;
        }
        }
    }

    // One round of the switches and records changing under the workers. A record write that
    // meets a reader's open stream may fail; the next round writes again.
    void FlipRound(uint64_t round, Heartbeat& heart)
    {
        heart.doing = "flipping the switches";
        SetLogging(round % 2 == 0);
        SetOverlays(round % 3 != 0);
        heart.doing = "rewriting the records";
        WriteIdentity(tree.readWriteRoot, round % 4 == 3 ? 1 : 2, round % 5 == 4 ? 0 : 1);
        WriteIdentity(tree.readOnlyRoot, round % 4 == 1 ? 2 : 1, 1);
        WriteStatus(tree.downloadingPlaceholder, int64_t(round * 5 % 105));
        WriteStatus(tree.idlePlaceholder, round % 2 ? -1 : 100);
        Sleep(1);
    }

    // Commands still on their way while the last object goes and the DLL is unloaded; answers
    // whether the DLL was still loaded just after the FreeLibrary (held by its sender threads).
    bool SendCommandsWhileUnloading(int commands)
    {
        {
            ComPtr<IShellExtInit> init;
            if (FAILED(CreateThroughFactory(*menuDll, kContextMenuUserClass, IID_IShellExtInit,
                                            reinterpret_cast<void**>(init.GetAddressOf()))))
                return false;
            ComPtr<IDataObject> data = MakeDropDataObject({tree.file, tree.idlePlaceholder});
            ComPtr<IContextMenu> menu;
            EXPECT_EQ(init->Initialize(nullptr, data.Get(), nullptr), S_OK);
            if (FAILED(init.As(&menu)))
                return false;
            PopupMenu popup;
            EXPECT_EQ(menu->QueryContextMenu(popup.Get(), 0, kFirstCommandId, 0x7FFF, CMF_NORMAL), kMenuShown);
            for (int i = 0; i < commands; ++i) {
                CMINVOKECOMMANDINFO invoke{};
                invoke.cbSize = sizeof(invoke);
                invoke.lpVerb = MAKEINTRESOURCEA(i % 2 ? kRemoveFromThisDeviceVerb : kShareVerb);
                EXPECT_EQ(menu->InvokeCommand(&invoke), S_OK);
                ++commandsInvoked;
            }
        }
        const std::wstring path = menuDll->Path();
        menuDll.reset();
        return GetModuleHandleW(path.c_str()) != nullptr;
    }

    Faults faults;
    std::atomic<uint64_t> commandsInvoked{0};
};

}  // namespace

TEST_F(StressTest, ThreadsSwitchesAndRecordsAtOnceThenUnloadWithCommandsInFlight)
{
    std::vector<Heartbeat> hearts(kWorkerThreads + 1);
    std::vector<Heartbeat*> watched;
    for (size_t i = 0; i < hearts.size(); ++i) {
        hearts[i].name = i < kWorkerThreads ? "worker " + std::to_string(i) : std::string("switch flipper");
        watched.push_back(&hearts[i]);
    }
    Watchdog watchdog(watched, kStallMilliseconds, [this] { application.Stop(); });
    watchdog.Phase("running the threads", RunMilliseconds() + kPhaseMilliseconds);

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kWorkerThreads; ++i) {
        threads.emplace_back([&, i] {
            for (uint64_t round = uint64_t(i); !stop; ++round) {
                WorkRound(round, hearts[size_t(i)]);
                hearts[size_t(i)].Beat("between rounds");
            }
        });
    }
    threads.emplace_back([&] {
        for (uint64_t round = 0; !stop; ++round) {
            FlipRound(round, hearts[kWorkerThreads]);
            hearts[kWorkerThreads].Beat("between rounds");
        }
    });
    Sleep(RunMilliseconds());
    stop = true;
    watchdog.Phase("joining the threads", kPhaseMilliseconds);
    for (std::thread& thread : threads)
        thread.join();
    watchdog.ForgetHearts();
    uint64_t rounds = 0;
    for (const Heartbeat& heart : hearts)
        rounds += heart.beats;
    std::cout << "stress: " << rounds - hearts[kWorkerThreads].beats << " rounds of " << kWorkerThreads
              << " workers and " << hearts[kWorkerThreads].beats << " of the switch flipper in "
              << RunMilliseconds() / 1000 << " s\n";
    for (const std::string& fault : faults.Texts())
        ADD_FAILURE() << fault;
    EXPECT_EQ(faults.Count(), 0u);

    // Every object and every sender thread gone: both DLLs may be unloaded. Logging stays on for
    // the end, so that the unload's lines reach the log too.
    ASSERT_TRUE(SetLogging(true));
    watchdog.Phase("waiting for the sender threads", kPhaseMilliseconds);
    EXPECT_TRUE(WaitUntil([&] { return menuDll->CanUnloadNow() == S_OK; }, kSettleMilliseconds))
        << "an object or a sender thread of the context-menu DLL is still alive";
    EXPECT_EQ(overlayDll->CanUnloadNow(), S_OK) << "an object of the overlay DLL is still alive";
    overlayDll.reset();

    watchdog.Phase("unloading with commands in flight", kPhaseMilliseconds);
    const std::wstring menuPath = menuDll->Path();
    const bool heldBySenders = SendCommandsWhileUnloading(8);
    EXPECT_TRUE(WaitUntil([&] { return GetModuleHandleW(menuPath.c_str()) == nullptr; }, kSettleMilliseconds))
        << "the context-menu DLL is still loaded after its last sender thread should have ended";
    std::cout << "the context-menu DLL " << (heldBySenders ? "stayed loaded after its FreeLibrary until its sender threads ended"
                                                            : "was unloaded at its FreeLibrary (its sender threads had ended)")
              << "\n";

    watchdog.Phase("collecting the messages", kPhaseMilliseconds);
    application.WaitUntilQuiet(500, 20000);
    const std::optional<std::vector<std::string>> messages = application.Finish();
    ASSERT_TRUE(messages);
    std::cout << commandsInvoked.load() << " commands invoked, " << messages->size()
              << " messages arrived (a command that finds every pipe instance busy is lost)\n";
    EXPECT_GT(messages->size(), 0u);
    size_t broken = 0;
    for (const std::string& message : *messages) {
        const std::optional<CommandMessage> parsed = ParseCommandMessage(message);
        if (!parsed || (parsed->action != 7 && parsed->action != 5)) {
            if (++broken <= 5)
                ADD_FAILURE() << "not a whole command message: " << message;
        }
    }
    EXPECT_EQ(broken, 0u);

    watchdog.Phase("reading the logs", kPhaseMilliseconds);
    for (const std::wstring& path : {MenuLogPath(), OverlayLogPath()}) {
        const size_t lines = CountWholeLogLines(path);
        std::cout << WideToUtf8(path) << ": " << lines << " whole lines\n";
        EXPECT_GT(lines, 0u);
    }
    watchdog.Phase("done", kPhaseMilliseconds);
}
