// The bodies of the 48 commands. Each subsystem defines its own in its folder's bindings file;
// the table in dispatcher.cc refers to them by these names.
#pragma once
#include "lib/dispatcher.h"

namespace velkor::commands {

#define VELKOR_COMMAND(name) Result<OrderedJson> name(const Args& args, const CommandContext& ctx)

// shell (lib/)
VELKOR_COMMAND(quit_app);
// page capture (capture/)
VELKOR_COMMAND(get_capture);
VELKOR_COMMAND(stop_capture);
VELKOR_COMMAND(start_capture);
VELKOR_COMMAND(start_compass_capture);
VELKOR_COMMAND(start_competitor_capture);
VELKOR_COMMAND(close_competitor_capture);
// local assistant client (capture/)
VELKOR_COMMAND(preflight);
VELKOR_COMMAND(fetch_backend_data);
// service clients (services/)
VELKOR_COMMAND(llm_chat);
VELKOR_COMMAND(llm_chat_stream);
VELKOR_COMMAND(llm_abandon);
VELKOR_COMMAND(api_login);
VELKOR_COMMAND(api_register);
VELKOR_COMMAND(api_send_code);
VELKOR_COMMAND(api_quota);
VELKOR_COMMAND(api_get_sync);
VELKOR_COMMAND(api_put_sync);
VELKOR_COMMAND(api_post_transcript);
// feeds and update (updater/)
VELKOR_COMMAND(check_update);
VELKOR_COMMAND(fetch_changelog);
VELKOR_COMMAND(updater_check);
VELKOR_COMMAND(updater_install);
// local records (records/)
VELKOR_COMMAND(append_event_log);
VELKOR_COMMAND(journal_append);
VELKOR_COMMAND(journal_read);
VELKOR_COMMAND(journal_list);
VELKOR_COMMAND(artifact_write);
VELKOR_COMMAND(artifact_read);
VELKOR_COMMAND(diag_save);
VELKOR_COMMAND(diag_list);
VELKOR_COMMAND(asset_scan);
VELKOR_COMMAND(open_external);
VELKOR_COMMAND(asr_transcribe);
// schedule (scheduler/)
VELKOR_COMMAND(scheduler_state);
VELKOR_COMMAND(scheduler_state_save);
VELKOR_COMMAND(feishu_webhook_post);
// runtime (runtime/)
VELKOR_COMMAND(env_probe);
VELKOR_COMMAND(runtime_install);
VELKOR_COMMAND(runtime_stop);
// sidecar (sidecar/)
VELKOR_COMMAND(clip_spawn);
VELKOR_COMMAND(clip_stop);
VELKOR_COMMAND(clip_root);
VELKOR_COMMAND(clip_write);
VELKOR_COMMAND(clip_read);
VELKOR_COMMAND(clip_list_dirs);
VELKOR_COMMAND(clip_src_fingerprint);
VELKOR_COMMAND(report_render);

}  // namespace velkor::commands
