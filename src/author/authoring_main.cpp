/*
 * Runs one authoring pass over a command line and reports how it went. run_guarded resets option
 * parsing and the engine context, then run parses the options and builds either the table of
 * contents or one titleset. A FatalError or std::exception ends the pass with 1 after
 * remove_run_output takes its output away. authoring_main wraps the pass: it captures error lines
 * into the report, then records cancellation, the files still present and the created directories,
 * and releases the held output folders.
 */
#include "author/authoring_main.h"

#include <exception>

#include "author/diagnostics.h"
#include "author/generation.h"
#include "author/model.h"
#include "author/options.h"
#include "author/run_output.h"
#include "core/getopt_reset.h"

namespace author {

namespace {

int run(int argc, char** argv) {
    RunRequest request;
    // Any parse outcome other than kParseBuild ends the run with 1 before anything is built.
    if (parse_command_line(argc, argv, &request) != kParseBuild) return 1;
    if (request.table_of_contents)
        build_vmgm(request.first_play, request.menus, request.output_directory);
    else
        build_titleset(request.menus, request.titles, request.output_directory);
    return 0;
}

int run_guarded(int argc, char** argv, platform::ProgressTarget* progress,
                const platform::ManualResetEvent* cancel, int video_ts_folder) {
    // Option parsing is reset on every call, so a second run in the same process starts scanning
    // argv from its beginning.
    core::getopt_reset_full(argc, argv, kShortOptions);
    engine_reset(progress, cancel);
    // Set only after engine_reset, which starts a fresh context for this run.
    engine().output.given_video_ts = video_ts_folder;
    emit("discforge\n");
    if (argc < 1) {
        emit("ERR:  No arguments!\n");
        return 1;
    }
    try {
        return run(argc, argv);
    } catch (const FatalError&) {
    } catch (const std::exception& error) {
        // Exhausted memory or a failed library call: the run fails, the application goes on.
        emit("ERR:  %s\n", error.what());
    }
    remove_run_output();
    return 1;
}

}  // namespace

int authoring_main(int argc, char** argv, platform::ProgressTarget* progress,
                   const platform::ManualResetEvent* cancel, RunReport* report, int video_ts_folder) {
    RunReport local;
    // With no report from the caller, the results go to a local and are dropped.
    RunReport& told = report != nullptr ? *report : local;
    // Cleared first, so a reused report carries nothing over from an earlier run.
    told = RunReport{};
    const ErrorLineCapture capture(&told.errors);
    const int result = run_guarded(argc, argv, progress, cancel, video_ts_folder);
    // Read after the run returns; the engine context still holds that run's state until the next
    // reset.
    told.cancelled = engine().cancelled;
    told.written_files = present_output_files();
    told.created_directories = engine().output.directories;
    // Not kept open until the next run: the caller may remove the folders meanwhile.
    engine().output.disc = core::HeldFolder();
    engine().output.video_ts = core::HeldFolder();
    return result;
}

}  // namespace author
