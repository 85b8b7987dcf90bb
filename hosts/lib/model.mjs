// A scripted model on 127.0.0.1 that speaks the two streaming APIs the hosts
// use: Anthropic's Messages API (Claude Code, POST /v1/messages) and OpenAI's
// Responses API (Codex, POST /v1/responses). Each turn it asks for the next
// tool call of its script and records the tool result the host sends back.
//
// Which turn it is comes from the conversation itself: the number of results
// of the script's calls the host has sent so far. A request whose tool list
// does not hold the server's tools (a host's own side request) gets a short
// text answer.

import http from 'node:http';

// script: [{ tool, args, during?: async () => {} }]. during runs once the
// host has been told to call the tool (it drives the tool's window).
export async function startModel(script, { prefix }) {
  const results = []; // { tool, text, isError } in call order
  const requests = []; // { path, kind } for the report
  const duringRuns = [];
  let started = 0; // how many calls of the script have been handed out

  const handOut = (i) => {
    if (i < started) return;
    started = i + 1;
    if (script[i].during) duringRuns.push(script[i].during().catch((e) => e));
  };

  const server = http.createServer(async (req, res) => {
    let body = '';
    for await (const chunk of req) body += chunk;
    let json = {};
    try {
      json = body ? JSON.parse(body) : {};
    } catch {
      json = {};
    }
    const path = req.url.split('?')[0];
    if (req.method === 'POST' && path.endsWith('/messages')) {
      anthropic(json, res, path);
    } else if (req.method === 'POST' && path.endsWith('/responses')) {
      openai(json, res, path);
    } else {
      requests.push({ path: `${req.method} ${path}`, kind: 'other' });
      res.writeHead(404, { 'content-type': 'application/json' });
      res.end('{"error":{"type":"not_found","message":"not here"}}');
    }
  });

  // --- Anthropic Messages ---------------------------------------------------
  function anthropic(json, res, path) {
    const ours = (json.tools ?? []).some((t) => String(t.name).startsWith(prefix));
    if (path.endsWith('/count_tokens')) {
      requests.push({ path, kind: 'count' });
      res.writeHead(200, { 'content-type': 'application/json' });
      return res.end('{"input_tokens":10}');
    }
    requests.push(ours ? { path, kind: 'turn' } : { path, kind: 'side', tools: (json.tools ?? []).map((t) => t.name) });
    let i = 0;
    if (ours) {
      for (const m of json.messages ?? []) {
        if (!Array.isArray(m.content)) continue;
        for (const b of m.content) {
          if (b.type !== 'tool_result' || !/^toolu_[0-9]{4}$/.test(b.tool_use_id)) continue;
          if (i >= results.length) {
            const text = typeof b.content === 'string'
              ? b.content
              : (b.content ?? []).filter((c) => c.type === 'text').map((c) => c.text).join('');
            results.push({ tool: script[i]?.tool, text, isError: b.is_error === true });
          }
          i++;
        }
      }
    }
    const blocks = [];
    // Claude Code may send its first request before the server is connected,
    // offering a tool that waits for it; the next request has its tools.
    const answered = (json.messages ?? []).some((m) => Array.isArray(m.content) && m.content.some((b) => b.type === 'tool_result'));
    if (!ours && !answered && (json.tools ?? []).some((t) => t.name === 'WaitForMcpServers')) {
      requests[requests.length - 1].kind = 'wait for the server';
      blocks.push({ type: 'tool_use', id: 'toolu_wait', name: 'WaitForMcpServers', input: { servers: ['stridemark'] } });
    } else if (ours && i < script.length) {
      handOut(i);
      blocks.push({
        type: 'tool_use', id: `toolu_${String(i).padStart(4, '0')}`,
        name: prefix + script[i].tool, input: script[i].args ?? {},
      });
    } else {
      blocks.push({ type: 'text', text: 'Done.' });
    }
    const stop = blocks[0].type === 'tool_use' ? 'tool_use' : 'end_turn';
    const usage = { input_tokens: 10, output_tokens: 5 };
    if (!json.stream) {
      res.writeHead(200, { 'content-type': 'application/json' });
      return res.end(JSON.stringify({
        id: `msg_${requests.length}`, type: 'message', role: 'assistant', model: json.model,
        content: blocks, stop_reason: stop, stop_sequence: null, usage,
      }));
    }
    res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
    const send = (type, data) => res.write(`event: ${type}\ndata: ${JSON.stringify({ type, ...data })}\n\n`);
    send('message_start', {
      message: {
        id: `msg_${requests.length}`, type: 'message', role: 'assistant', model: json.model,
        content: [], stop_reason: null, stop_sequence: null, usage: { input_tokens: 10, output_tokens: 1 },
      },
    });
    blocks.forEach((b, index) => {
      if (b.type === 'tool_use') {
        send('content_block_start', { index, content_block: { ...b, input: {} } });
        send('content_block_delta', { index, delta: { type: 'input_json_delta', partial_json: JSON.stringify(b.input) } });
      } else {
        send('content_block_start', { index, content_block: { type: 'text', text: '' } });
        send('content_block_delta', { index, delta: { type: 'text_delta', text: b.text } });
      }
      send('content_block_stop', { index });
    });
    send('message_delta', { delta: { stop_reason: stop, stop_sequence: null }, usage: { output_tokens: 5 } });
    send('message_stop', {});
    res.end();
  }

  // --- OpenAI Responses -----------------------------------------------------
  function openai(json, res, path) {
    const tools = json.tools ?? [];
    const ours = tools.some((t) => String(t.name ?? '').startsWith(prefix.replace(/__$/, '')));
    requests.push(ours ? { path, kind: 'turn' } : { path, kind: 'side', tools: tools.map((t) => t.name ?? t.type) });
    let i = 0;
    if (ours) {
      for (const item of Array.isArray(json.input) ? json.input : []) {
        if (item.type !== 'function_call_output' || !/^call_[0-9]{4}$/.test(item.call_id)) continue;
        if (i >= results.length) {
          const out = item.output;
          const text = typeof out === 'string'
            ? out
            : Array.isArray(out)
              ? out.filter((c) => c.type === 'input_text' || c.type === 'output_text' || c.type === 'text').map((c) => c.text).join('')
              : JSON.stringify(out);
          results.push({ tool: script[i]?.tool, text, raw: out });
        }
        i++;
      }
    }
    const id = `resp_${requests.length}`;
    let item;
    // Codex sends its first request without waiting for its MCP servers to
    // start; asking for the server's resources waits for it, and the next
    // request carries its tools.
    const waiting = !ours && !json.input?.some?.((x) => x.type === 'function_call_output') &&
      tools.some((t) => t.name === 'list_mcp_resources');
    if (waiting) {
      requests[requests.length - 1].kind = 'wait for the server';
      item = {
        type: 'function_call', id: `fc_w${requests.length}`, call_id: `call_w${requests.length}`,
        name: 'list_mcp_resources', arguments: JSON.stringify({ server: 'stridemark' }), status: 'completed',
      };
    } else if (ours && i < script.length) {
      handOut(i);
      item = {
        type: 'function_call', id: `fc_${i}`, call_id: `call_${String(i).padStart(4, '0')}`,
        name: script[i].tool, namespace: prefix.replace(/__$/, ''),
        arguments: JSON.stringify(script[i].args ?? {}), status: 'completed',
      };
    } else {
      item = {
        type: 'message', id: `msg_${requests.length}`, role: 'assistant', status: 'completed',
        content: [{ type: 'output_text', text: 'Done.', annotations: [] }],
      };
    }
    res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
    let seq = 0;
    const send = (type, data) =>
      res.write(`event: ${type}\ndata: ${JSON.stringify({ type, sequence_number: seq++, ...data })}\n\n`);
    const response = { id, object: 'response', created_at: Math.floor(Date.now() / 1000), model: json.model, status: 'in_progress', output: [] };
    send('response.created', { response });
    send('response.output_item.added', { output_index: 0, item: { ...item, status: 'in_progress' } });
    send('response.output_item.done', { output_index: 0, item });
    send('response.completed', {
      response: {
        ...response, status: 'completed', output: [item],
        usage: {
          input_tokens: 10, input_tokens_details: { cached_tokens: 0 },
          output_tokens: 5, output_tokens_details: { reasoning_tokens: 0 }, total_tokens: 15,
        },
      },
    });
    res.end();
  }

  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}`;
  return {
    url,
    results,
    requests,
    // Every window-driving step's outcome (an Error when it failed).
    async during() {
      return Promise.all(duringRuns);
    },
    close: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(() => resolve());
    }),
  };
}
