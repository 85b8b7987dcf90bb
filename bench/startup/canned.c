/* A stand-in server for comparison: answers each request line with a canned
 * line, copying the id and doing no other parsing. It shows what starting a
 * process and moving lines through pipes cost on this machine. */
#include <stdio.h>
#include <string.h>

static const char* kInit =
    "\"result\":{\"capabilities\":{\"logging\":{},\"tools\":{\"listChanged\":true}},"
    "\"instructions\":\"canned\",\"protocolVersion\":\"2025-06-18\","
    "\"serverInfo\":{\"name\":\"canned\",\"version\":\"0\"}}}\n";
static const char* kList =
    "\"result\":{\"tools\":[{\"description\":\"canned\",\"inputSchema\":{\"type\":\"object\","
    "\"additionalProperties\":false},\"name\":\"garmin_status\",\"outputSchema\":{\"type\":"
    "\"object\",\"properties\":{\"key_saved\":{\"type\":\"boolean\"},\"local_date\":{\"type\":"
    "\"string\"}},\"required\":[\"key_saved\",\"local_date\"],\"additionalProperties\":false}}]}}"
    "\n";
static const char* kCall =
    "\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"validating \\\"arguments\\\": "
    "validating root: unexpected additional properties [\\\"x\\\"]\"}],\"isError\":true}}\n";
static const char* kOther = "\"result\":{}}\n";

static char line[1 << 20];

int main(void) {
  while (fgets(line, sizeof line, stdin)) {
    const char* id = strstr(line, "\"id\":");
    if (!id) continue; /* a notification */
    id += 5;
    size_t n = strcspn(id, ",}");
    const char* body = kOther;
    if (strstr(line, "\"method\":\"initialize\""))
      body = kInit;
    else if (strstr(line, "\"method\":\"tools/list\""))
      body = kList;
    else if (strstr(line, "\"method\":\"tools/call\""))
      body = kCall;
    printf("{\"jsonrpc\":\"2.0\",\"id\":%.*s,%s", (int)n, id, body);
    fflush(stdout);
  }
  return 0;
}
