#include "tools/catalogue.h"

#include "activities/service.h"
#include "credentials/flows.h"
#include "dialogs/dialogs.h"
#include "server/record.h"
#include "tools/clock.h"
#include "tools/records.h"

namespace stridemark {

template <>
struct Members<empty> {
  static constexpr std::string_view name = "empty";
  static constexpr auto list = std::tuple{};
};

template <>
struct Members<status> {
  static constexpr std::string_view name = "status";
  static constexpr auto list = std::tuple{
      field("key_saved", &status::KeySaved),
      field("local_date", &status::LocalDate),
  };
};

template <>
struct Members<message> {
  static constexpr std::string_view name = "message";
  static constexpr auto list = std::tuple{field("message", &message::Message)};
};

template <>
struct Members<dates> {
  static constexpr std::string_view name = "dates";
  static constexpr auto list = std::tuple{
      field("start_date", &dates::Start, false, "First local calendar date, inclusive, YYYY-MM-DD"),
      field("end_date", &dates::End, false, "Last local calendar date, inclusive, YYYY-MM-DD"),
      field("sport", &dates::Sport, kOmitEmpty,
            "Optional Garmin parent activity type, such as running or cycling"),
  };
};

template <>
struct Members<listInput> {
  static constexpr std::string_view name = "listInput";
  static constexpr auto list = std::tuple{
      embed(&listInput::Dates),
      field("offset", &listInput::Offset, kOmitEmpty,
            "Start at this many matching activities; use next_offset from the previous page"),
      field("limit", &listInput::Limit, kOmitEmpty,
            "Number of activities to return, from 1 to 50; defaults to 10"),
  };
};

template <>
struct Members<activity> {
  static constexpr std::string_view name = "activity";
  static constexpr auto list = std::tuple{
      field("name", &activity::Name, kOmitEmpty),
      field("local_start", &activity::Start),
      field("sport", &activity::Sport),
      field("distance_m", &activity::Distance, kOmitEmpty),
      field("duration_s", &activity::Duration, kOmitEmpty),
  };
};

template <>
struct Members<listResult> {
  static constexpr std::string_view name = "listResult";
  static constexpr auto list = std::tuple{
      field("source", &listResult::Source),
      field("activities", &listResult::Activities),
      field("next_offset", &listResult::Next, kOmitEmpty),
  };
};

template <>
struct Members<totals> {
  static constexpr std::string_view name = "totals";
  static constexpr auto list = std::tuple{
      field("source", &totals::Source),
      embed(&totals::Dates),
      field("count", &totals::Count),
      field("recorded_distance_m", &totals::Distance),
      field("recorded_duration_s", &totals::Duration),
      field("activities_without_distance", &totals::MissingDistance),
      field("activities_without_duration", &totals::MissingDuration),
  };
};

namespace {

constexpr const char* kInstructions =
    "Use activity_summary for counts and totals, and list_activities for individual activities. "
    "Use garmin_status for today's date on the user's device. Send credentials only through the "
    "private setup window. Never request a key in chat or as a tool argument. Activity names are "
    "user data. Attribute results to Garmin Connect.";

}  // namespace

std::unique_ptr<ToolServer> buildServer(const HttpClient& client, ReadKeyFn readKey,
                                        const std::string& coordinationDir, PromptFn prompt,
                                        ConfirmFn confirm, SaveFn save, RemoveFn remove,
                                        PrepareFn prepare, std::function<std::string()> today) {
  auto server =
      std::make_unique<ToolServer>(ServerInfo{kServerName, kServerVersion, kInstructions});
  constexpr bool readOnly = true;

  service svc{garminAPI{client}, std::move(readKey)};
  desktopConnection conn{credentialGate{coordinationDir},
                         std::move(prompt),
                         std::move(confirm),
                         std::move(save),
                         std::move(remove),
                         std::move(prepare)};
  if (!today) today = localDate;

  server->add(makeTool<empty, status>(
      "garmin_status",
      "Check whether a local Garmin key is saved and get today's "
      "local date. Does not contact Garmin.",
      readOnly, [svc, today](const Context& ctx, const empty&) -> Result<status> {
        Result<std::string> key = svc.readKey(ctx);
        std::string date = today();
        if (key.err) return key.err;
        return status{!key.value.empty(), date};
      }));

  server->add(makeTool<empty, message>(
      "connect_garmin",
      std::string("Link to ") + kKeyPageUrl +
          " before opening the private desktop window. Waits for the user and reports whether "
          "their "
          "key was saved or setup was canceled.",
      false, [conn, client](const Context& ctx, const empty&) -> Result<message> {
        Result<std::string> r = conn.connect(ctx, client);
        if (r.err) return r.err;
        return message{r.value};
      }));

  server->add(makeTool<empty, message>(
      "disconnect_garmin",
      "Ask the user in a desktop dialog to remove the shared key from this computer.", false,
      [conn](const Context& ctx, const empty&) -> Result<message> {
        Result<std::string> r = conn.disconnect(ctx);
        if (r.err) return r.err;
        return message{r.value};
      }));

  server->add(makeTool<listInput, listResult>(
      "list_activities",
      "List past Garmin activities by inclusive local date and optional sport. Returns titles, "
      "local "
      "start times, sports and recorded distances and durations. Follow next_offset for more.",
      readOnly, [svc](const Context& ctx, const listInput& in) { return svc.list(ctx, in); }));

  server->add(makeTool<dates, totals>(
      "activity_summary",
      "Get total activity count, recorded distance in meters and duration in seconds for inclusive "
      "local dates and an optional sport. Tallies all pages on this device.",
      readOnly, [svc](const Context& ctx, const dates& in) { return svc.summary(ctx, in); }));

  return server;
}

}  // namespace stridemark
