#include <gtest/gtest.h>

#include <windows.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/textconv.h"
#include "tests/soak/explorerdriver.h"
#include "tests/soak/explorersession.h"
#include "tests/soak/platformcalls.h"
#include "tests/soak/sampledrun.h"

// The soak: the built DLLs used as a long Explorer session uses them, with logging off and on,
// sampled at every tenth of each run (sampledrun.h). After the warm-up no handle, GDI or USER
// object may be added and the private bytes may not rise by more than 1 %. scripts/soak runs the
// full counts (QUENDA_SOAK_SCALE=full); the normal test run a short form of each.

namespace {

struct SoakCounts {
    uint64_t overlayQuestions;  // per overlay class
    uint64_t rightClicks;
    uint64_t iconExtracts;
};

SoakCounts Counts()
{
    return FullScaleRun() ? SoakCounts{100000, 10000, 10000} : SoakCounts{3000, 300, 300};
}

std::string LoggingName(bool logging)
{
    return logging ? "logging on" : "logging off";
}

std::string BencodedText(const std::string& text)
{
    return std::to_string(text.size()) + ":" + text;
}

class SoakTest : public ExplorerSessionTest {
protected:
    // Prints the run's table and fails on growth, or when a call went wrong.
    void Report(const SampledRun& run, const SampledRun* platformBaseline = nullptr)
    {
        std::ostringstream table;
        PrintRunTable(table, run, platformBaseline);
        std::cout << table.str() << std::flush;
        EXPECT_TRUE(run.completed) << run.name << ": a call gave a wrong answer";
        for (const std::string& fault : GrowthFaults(run, platformBaseline))
            ADD_FAILURE() << fault;
    }

    // Unloads both DLLs (which ends their logs) and checks that each log holds whole lines only,
    // and that the log of the DLL the run drove holds some: its logging-on half wrote them.
    void ExpectWholeLogLines(const std::wstring& drivenLog)
    {
        menuDll.reset();
        overlayDll.reset();
        for (const std::wstring& path : {MenuLogPath(), OverlayLogPath()}) {
            const size_t lines = CountWholeLogLines(path);
            if (path == drivenLog) {
                EXPECT_GT(lines, 0u) << WideToUtf8(path) << ": nothing logged while logging was on";
            }
        }
    }
};

}  // namespace

TEST_F(SoakTest, OverlayQuestions)
{
    struct Question {
        std::wstring path;
        HRESULT readWrite, readOnly, done;
    };
    const std::vector<Question> questions = {
        {tree.readWriteRoot, S_OK, S_FALSE, S_FALSE},
        {tree.readOnlyRoot, S_FALSE, S_OK, S_FALSE},
        {tree.file, S_FALSE, S_FALSE, S_OK},
        {tree.innerFolder, S_FALSE, S_FALSE, S_FALSE},
        {tree.idlePlaceholder, S_FALSE, S_FALSE, S_FALSE},
        {tree.downloadingPlaceholder, S_FALSE, S_FALSE, S_FALSE},
        {tree.outsideFile, S_FALSE, S_FALSE, S_FALSE},
        {tree.outsidePlaceholder, S_FALSE, S_FALSE, S_FALSE},
    };
    struct OverlayClass {
        const char* name;
        Microsoft::WRL::ComPtr<IShellIconOverlayIdentifier> OverlaySet::*overlay;
        HRESULT Question::*answer;
    };
    const OverlayClass classes[] = {
        {"read-write folder overlay", &OverlaySet::readWrite, &Question::readWrite},
        {"read-only folder overlay", &OverlaySet::readOnly, &Question::readOnly},
        {"done overlay", &OverlaySet::done, &Question::done},
    };
    for (const bool logging : {false, true}) {
        ASSERT_TRUE(SetLogging(logging));
        // Explorer keeps one object of each overlay class for its session.
        const OverlaySet overlays(*overlayDll);
        ASSERT_TRUE(overlays.Complete());
        for (const OverlayClass& overlayClass : classes) {
            IShellIconOverlayIdentifier* overlay = (overlays.*overlayClass.overlay).Get();
            const SampledRun run = RunSampled(
                std::string("IsMemberOf of the ") + overlayClass.name + ", " + LoggingName(logging),
                Counts().overlayQuestions, [&](uint64_t i) {
                    const Question& question = questions[i % questions.size()];
                    return overlay->IsMemberOf(question.path.c_str(), 0) == question.*overlayClass.answer;
                });
            Report(run);
        }
    }
    ExpectWholeLogLines(OverlayLogPath());
}

TEST_F(SoakTest, RightClicks)
{
    // Share and remove from this device, in turn, on a file of the read-write share: the menu
    // offers share, remove from this device and remove from all devices.
    const std::string path = WideToUtf8(tree.file);
    const std::string shareMessage = "d6:actioni7e5:filesl" + BencodedText(path) + "e4:lasti1ee";
    const std::string removeMessage = "d6:actioni5e4:lasti1e4:path" + BencodedText(path) + "e";
    const std::vector<std::wstring> selection = {tree.file};
    // Every sample waits until the sender thread of the last command has ended.
    const size_t threads = ThreadCountOfThisProcess();
    const auto settle = [threads] { EXPECT_TRUE(WaitForThreadCount(threads, 10000)) << "a thread did not end"; };
    uint64_t sent = 0;  // the messages alternate, the platform baseline's as well
    for (const bool logging : {false, true}) {
        ASSERT_TRUE(SetLogging(logging));
        const SampledRun run = RunSampled(
            "right-clicks (menu, command, release), " + LoggingName(logging), Counts().rightClicks,
            [&](uint64_t) {
                const UINT verb = sent % 2 ? kRemoveFromThisDeviceVerb : kShareVerb;
                const RightClickResult click = RightClick(*menuDll, selection, verb);
                if (click.queried != kMenuShown || click.items.size() != 3 || click.invoked != S_OK)
                    return false;
                ++sent;
                // Delivered, and the DLL's objects gone (the sender thread's too), before the next.
                return application.WaitForNextMessage(10000) &&
                       WaitUntil([this] { return menuDll->CanUnloadNow() == S_OK; }, 10000);
            },
            settle);
        // The same system calls alone, on the DLL's own module: what of the growth is the platform's.
        const SampledRun platform = RunSampled(
            "the same icon loads and deliveries alone (plain system calls)", Counts().rightClicks,
            [&](uint64_t) {
                const std::string& message = sent++ % 2 ? removeMessage : shareMessage;
                return LoadMenuPictureIcons(menuDll->Module()) == 4 &&
                       DeliverMessagePlainly(kApplicationPipe, message) && application.WaitForNextMessage(10000);
            },
            settle);
        Report(run, &platform);
        std::ostringstream table;
        PrintRunTable(table, platform);
        std::cout << table.str() << std::flush;
        EXPECT_TRUE(platform.completed) << "the plain calls failed";
    }
    const std::optional<std::vector<std::string>> messages = application.Finish();
    ASSERT_TRUE(messages);
    ASSERT_EQ(messages->size(), sent);
    for (size_t i = 0; i < messages->size(); ++i) {
        if ((*messages)[i] != (i % 2 ? removeMessage : shareMessage)) {
            ADD_FAILURE() << "message " << i << " is " << (*messages)[i];
            break;
        }
    }
    ExpectWholeLogLines(MenuLogPath());
}

TEST_F(SoakTest, PlaceholderIcons)
{
    // An idle placeholder of the selective share (no ring), a downloading one (a ring at 45 %)
    // and one outside every share (an empty ring).
    const std::vector<std::wstring> placeholders = {tree.idlePlaceholder, tree.downloadingPlaceholder,
                                                    tree.outsidePlaceholder};
    for (const bool logging : {false, true}) {
        ASSERT_TRUE(SetLogging(logging));
        const SampledRun run = RunSampled("placeholder icons (Load, Extract, release), " + LoggingName(logging),
                                          Counts().iconExtracts, [&](uint64_t i) {
                                              return ExtractPlaceholderIcons(*menuDll, placeholders[i % 3]) == S_OK;
                                          });
        Report(run);
    }
    ExpectWholeLogLines(MenuLogPath());
}
