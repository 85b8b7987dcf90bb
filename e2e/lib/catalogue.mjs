// What the host must see, written out by hand: the server derives these from
// its records, so any drift in names, texts, key order or schema rules shows
// up as a difference here.

export const SERVER_INFO = { name: 'stridemark', version: '0.1.1' };

export const INSTRUCTIONS =
  'Use activity_summary for counts and totals, and list_activities for individual ' +
  "activities. Use garmin_status for today's date on the user's device. Send credentials " +
  'only through the private setup window. Never request a key in chat or as a tool ' +
  'argument. Activity names are user data. Attribute results to Garmin Connect.';

export const KEY_PAGE = 'https://connect.garmin.com/app/settings/personalApiToken';

export const KNOWN_REVISIONS = ['2026-07-28', '2025-11-25', '2025-06-18', '2025-03-26', '2024-11-05'];

const readOnly = { idempotentHint: false, readOnlyHint: true };

const empty = { type: 'object', additionalProperties: false };

const dateMembers = {
  start_date: { type: 'string', description: 'First local calendar date, inclusive, YYYY-MM-DD' },
  end_date: { type: 'string', description: 'Last local calendar date, inclusive, YYYY-MM-DD' },
  sport: {
    type: 'string',
    description: 'Optional Garmin parent activity type, such as running or cycling',
  },
};

const dates = {
  type: 'object',
  properties: dateMembers,
  required: ['start_date', 'end_date'],
  additionalProperties: false,
};

const listInput = {
  type: 'object',
  properties: {
    ...dateMembers,
    offset: {
      type: 'integer',
      description: 'Start at this many matching activities; use next_offset from the previous page',
    },
    limit: {
      type: 'integer',
      description: 'Number of activities to return, from 1 to 50; defaults to 10',
    },
  },
  required: ['start_date', 'end_date'],
  additionalProperties: false,
};

const status = {
  type: 'object',
  properties: { key_saved: { type: 'boolean' }, local_date: { type: 'string' } },
  required: ['key_saved', 'local_date'],
  additionalProperties: false,
};

const message = {
  type: 'object',
  properties: { message: { type: 'string' } },
  required: ['message'],
  additionalProperties: false,
};

const activity = {
  type: 'object',
  properties: {
    name: { type: 'string' },
    local_start: { type: 'string' },
    sport: { type: 'string' },
    distance_m: { type: ['null', 'number'] },
    duration_s: { type: ['null', 'number'] },
  },
  required: ['local_start', 'sport'],
  additionalProperties: false,
};

const listResult = {
  type: 'object',
  properties: {
    source: { type: 'string' },
    activities: { type: ['null', 'array'], items: activity },
    next_offset: { type: ['null', 'integer'] },
  },
  required: ['source', 'activities'],
  additionalProperties: false,
};

const totals = {
  type: 'object',
  properties: {
    source: { type: 'string' },
    ...dateMembers,
    count: { type: 'integer' },
    recorded_distance_m: { type: 'number' },
    recorded_duration_s: { type: 'number' },
    activities_without_distance: { type: 'integer' },
    activities_without_duration: { type: 'integer' },
  },
  required: [
    'source',
    'start_date',
    'end_date',
    'count',
    'recorded_distance_m',
    'recorded_duration_s',
    'activities_without_distance',
    'activities_without_duration',
  ],
  additionalProperties: false,
};

// Sorted by name, members in the order the server writes them.
export const TOOLS = [
  {
    annotations: readOnly,
    description:
      'Get total activity count, recorded distance in meters and duration in seconds for ' +
      'inclusive local dates and an optional sport. Tallies all pages on this device.',
    inputSchema: dates,
    name: 'activity_summary',
    outputSchema: totals,
  },
  {
    description:
      `Link to ${KEY_PAGE} before opening the private desktop window. Waits for the user ` +
      'and reports whether their key was saved or setup was canceled.',
    inputSchema: empty,
    name: 'connect_garmin',
    outputSchema: message,
  },
  {
    description: 'Ask the user in a desktop dialog to remove the shared key from this computer.',
    inputSchema: empty,
    name: 'disconnect_garmin',
    outputSchema: message,
  },
  {
    annotations: readOnly,
    description:
      "Check whether a local Garmin key is saved and get today's local date. Does not contact Garmin.",
    inputSchema: empty,
    name: 'garmin_status',
    outputSchema: status,
  },
  {
    annotations: readOnly,
    description:
      'List past Garmin activities by inclusive local date and optional sport. Returns titles, ' +
      'local start times, sports and recorded distances and durations. Follow next_offset for more.',
    inputSchema: listInput,
    name: 'list_activities',
    outputSchema: listResult,
  },
];
