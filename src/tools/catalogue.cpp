/*
 * Declares how each tool record maps to JSON members, and registers the five tools on a new
 * server. Each Members specialization gives a record's JSON name and its member list, and makeTool
 * derives the input schema, the output schema and the encoding from them. buildServer takes the
 * collaborators apart once: the HTTP client serves both the activity service and connect_garmin,
 * and the key reader goes into the activity service. Every handler captures these by value. Tools
 * flagged read-only get readOnlyHint in their listing.
 */
#include "tools/catalogue.h"

#include "activities/service.h"
#include "credentials/flows.h"
#include "dialogs/dialogs.h"
#include "server/members.h"
#include "tools/clock.h"
#include "tools/records.h"

namespace stridemark {

template <>
struct Members<NoArguments> {
  static constexpr std::string_view name = "empty";
  static constexpr auto list = std::tuple{};
};

template <>
struct Members<ConnectionStatus> {
  static constexpr std::string_view name = "status";
  static constexpr auto list = std::tuple{
      field("key_saved", &ConnectionStatus::keySaved),
      field("local_date", &ConnectionStatus::localDate),
  };
};

template <>
struct Members<MessageResult> {
  static constexpr std::string_view name = "message";
  static constexpr auto list = std::tuple{field("message", &MessageResult::message)};
};

template <>
struct Members<DateRange> {
  static constexpr std::string_view name = "dates";
  // start_date and end_date, flagged false, are required in the derived schema; a call without
  // start_date fails on it before any handler runs.
  static constexpr auto list = std::tuple{
      field("start_date", &DateRange::start, false,
            "First local calendar date, inclusive, YYYY-MM-DD"),
      field("end_date", &DateRange::end, false, "Last local calendar date, inclusive, YYYY-MM-DD"),
      field("sport", &DateRange::sport, kOmitEmpty,
            "Optional Garmin parent activity type, such as running or cycling"),
  };
};

template <>
struct Members<ListInput> {
  static constexpr std::string_view name = "listInput";
  // The embedded DateRange puts start_date, end_date and sport at the same level as offset and
  // limit. activity_summary takes a bare DateRange, so an offset sent to it is an unexpected
  // property.
  static constexpr auto list = std::tuple{
      embed(&ListInput::dates),
      field("offset", &ListInput::offset, kOmitEmpty,
            "Start at this many matching activities; use next_offset from the previous page"),
      field("limit", &ListInput::limit, kOmitEmpty,
            "Number of activities to return, from 1 to 50; defaults to 10"),
  };
};

template <>
struct Members<Activity> {
  static constexpr std::string_view name = "activity";
  // name, distance_m and duration_s are left out when empty; local_start and sport are always
  // written.
  static constexpr auto list = std::tuple{
      field("name", &Activity::name, kOmitEmpty),
      field("local_start", &Activity::start),
      field("sport", &Activity::sport),
      field("distance_m", &Activity::distance, kOmitEmpty),
      field("duration_s", &Activity::duration, kOmitEmpty),
  };
};

template <>
struct Members<ListResult> {
  static constexpr std::string_view name = "listResult";
  static constexpr auto list = std::tuple{
      field("source", &ListResult::source),
      field("activities", &ListResult::activities),
      field("next_offset", &ListResult::next, kOmitEmpty),
  };
};

template <>
struct Members<Totals> {
  static constexpr std::string_view name = "totals";
  // count and the tallies carry no kOmitEmpty, so each is written even when it is zero.
  static constexpr auto list = std::tuple{
      field("source", &Totals::source),
      embed(&Totals::dates),
      field("count", &Totals::count),
      field("recorded_distance_m", &Totals::distance),
      field("recorded_duration_s", &Totals::duration),
      field("activities_without_distance", &Totals::missingDistance),
      field("activities_without_duration", &Totals::missingDuration),
  };
};

namespace {

// Passed to the server as its instructions; it points the host at the private setup window, so a
// key never passes through chat or tool arguments.
constexpr const char* kInstructions =
    "Use activity_summary for counts and totals, and list_activities for individual activities. "
    "Use garmin_status for today's date on the user's device. Send credentials only through the "
    "private setup window. Never request a key in chat or as a tool argument. Activity names are "
    "user data. Attribute results to Garmin Connect.";

}  // namespace

std::unique_ptr<ToolServer> buildServer(Collaborators with) {
  auto server =
      std::make_unique<ToolServer>(ServerInfo{kServerName, kServerVersion, kInstructions});
  // Names the flag at the three registrations that pass it; connect and disconnect pass false
  // because they save or remove the key.
  constexpr bool readOnly = true;

  // One client value, used both by svc's GarminApi and by connect_garmin.
  const HttpClient client = std::move(with.client);
  ActivityService svc{GarminApi{client}, std::move(with.readKey)};
  const DesktopConnection conn = std::move(with.connection);
  std::function<std::string()> today = std::move(with.today);
  // Empty falls back to localDate, the computer's clock.
  if (!today) today = localDate;

  server->add(makeTool<NoArguments, ConnectionStatus>(
      "garmin_status",
      "Check whether a local Garmin key is saved and get today's "
      "local date. Does not contact Garmin.",
      readOnly, [svc, today](const Context& ctx, const NoArguments&) -> Result<ConnectionStatus> {
        // Only the key store is consulted; this tool never calls Garmin.
        Result<std::string> key = svc.readKey(ctx);
        std::string date = today();
        // A failed read becomes the tool's error result, carrying the store's own sentence; the
        // date read just before is discarded.
        if (key.err) return key.err;
        // Any nonempty saved key counts as saved; an empty one, as after a disconnect, reads as
        // not saved.
        return ConnectionStatus{!key.value.empty(), date};
      }));

  server->add(makeTool<NoArguments, MessageResult>(
      "connect_garmin",
      std::string("Link to ") + kKeyPageUrl +
          " before opening the private desktop window. Waits for the user and reports whether "
          "their "
          "key was saved or setup was canceled.",
      false, [conn, client](const Context& ctx, const NoArguments&) -> Result<MessageResult> {
        // conn.connect gets the same client; its message, or its failure, passes through
        // unchanged.
        Result<std::string> r = conn.connect(ctx, client);
        if (r.err) return r.err;
        return MessageResult{r.value};
      }));

  server->add(makeTool<NoArguments, MessageResult>(
      "disconnect_garmin",
      "Ask the user in a desktop dialog to remove the shared key from this computer.", false,
      [conn](const Context& ctx, const NoArguments&) -> Result<MessageResult> {
        Result<std::string> r = conn.disconnect(ctx);
        if (r.err) return r.err;
        return MessageResult{r.value};
      }));

  server->add(makeTool<ListInput, ListResult>(
      "list_activities",
      "List past Garmin activities by inclusive local date and optional sport. Returns titles, "
      "local "
      "start times, sports and recorded distances and durations. Follow next_offset for more.",
      readOnly, [svc](const Context& ctx, const ListInput& in) { return svc.list(ctx, in); }));

  server->add(makeTool<DateRange, Totals>(
      "activity_summary",
      "Get total activity count, recorded distance in meters and duration in seconds for inclusive "
      "local dates and an optional sport. Tallies all pages on this device.",
      readOnly, [svc](const Context& ctx, const DateRange& in) { return svc.summary(ctx, in); }));

  return server;
}

}  // namespace stridemark
