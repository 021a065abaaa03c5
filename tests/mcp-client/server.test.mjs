// The official MCP client drives marlowick-mcp through a whole run of work.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const server = process.env.MARLOWICK_MCP
  ?? fileURLToPath(new URL('../../build/src/marlowick-mcp', import.meta.url));

let folder;
let client;

before(async () => {
  assert.ok(existsSync(server), `no server at ${server}; set MARLOWICK_MCP`);
  folder = mkdtempSync(join(tmpdir(), 'marlowick-mcp-client-'));
  // The SDK hands the child only a few variables of its own; the store must be passed.
  const transport = new StdioClientTransport({
    command: server,
    args: [],
    env: { MARLOWICK_STORE: join(folder, 'store-v3.json') },
    stderr: 'pipe',
  });
  client = new Client({ name: 'marlowick-client-test', version: '1.0.0' });
  await client.connect(transport);
});

after(async () => {
  await client?.close();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

// The tool's value as the server wrote it in the text content.
async function call(name, args) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.isError, false, `${name} refused: ${result.content?.[0]?.text}`);
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return { value: JSON.parse(result.content[0].text), result };
}

test('a run of work from registration to hand-off', async () => {
  assert.equal(client.getServerVersion().name, 'marlowick');

  const { tools } = await client.listTools();
  const names = tools.map((tool) => tool.name);
  for (const name of ['register_local_plan', 'start_run', 'start_task', 'complete_task', 'finish_run', 'get_plan']) {
    assert.ok(names.includes(name), `${name} is listed`);
  }
  for (const tool of tools) {
    assert.equal(tool.inputSchema.type, 'object');
    assert.equal(tool.inputSchema.additionalProperties, false);
  }

  const { value: plan, result: registered } = await call('register_local_plan', {
    title: 'Client test',
    creationRequestKey: 'client-test-1',
    workspacePath: '/tmp/client-test',
    todos: [
      { id: 'A', description: 'Write the parser', acceptance: 'parser tests pass' },
      { id: 'B', description: 'Document it', acceptance: 'README updated' },
    ],
  });
  assert.deepEqual(registered.structuredContent, plan);
  assert.match(plan.id, /^local:/);
  assert.equal(plan.workspacePath, '/tmp/client-test');
  assert.equal(typeof plan.updatedAt, 'number', 'dates are seconds since 2001');

  const { value: run } = await call('start_run', {
    planID: plan.id, agent: 'codex', sessionID: 'session-1', repositoryPath: '/tmp/client-test',
  });
  assert.equal(run.status, 'active');

  for (const todo of plan.todos) {
    const started = await call('start_task', { runID: run.id, todoID: todo.id, expectedTodoRevision: 0 });
    assert.deepEqual(started.value, { ok: true });
    assert.deepEqual(started.result.structuredContent, { ok: true });
    await call('complete_task', {
      runID: run.id, todoID: todo.id, expectedTodoRevision: 1,
      eventID: `complete-${todo.id}`, message: 'done', evidence: [`${todo.acceptance}: yes`],
    });
  }
  await call('finish_run', { runID: run.id, status: 'finished', message: 'All done' });

  const { value: stored } = await call('get_plan', { planID: plan.id });
  assert.deepEqual(stored.todos.map((todo) => todo.status), ['completed', 'completed']);
  assert.deepEqual(stored.todos[0].evidence, ['parser tests pass: yes']);

  // An array value travels as text only: MCP structured content must be an object.
  const { value: plans, result: listing } = await call('list_local_plans', { includeArchived: false });
  assert.equal(listing.structuredContent, undefined);
  assert.deepEqual(plans.map((p) => p.id), [plan.id]);
});

test('a refusal comes back as a tool error, not a protocol error', async () => {
  const stale = await client.callTool({
    name: 'complete_task',
    arguments: { runID: 'no-such-run', todoID: 'A', expectedTodoRevision: 0 },
  });
  assert.equal(stale.isError, true);
  assert.deepEqual(stale.content, [{ type: 'text', text: 'Not found: run no-such-run' }]);

  const invalid = await client.callTool({ name: 'get_plan', arguments: {} });
  assert.equal(invalid.isError, true);
  assert.equal(invalid.content[0].text, 'Invalid params');
});

test('a run is linked to its transcript, listed and unlinked', async () => {
  const { value: plan } = await call('register_local_plan', {
    title: 'Watched work',
    creationRequestKey: 'client-watch-1',
    todos: [{ id: 'W-1', description: 'Report through the transcript' }],
  });
  const { value: run } = await call('start_run', {
    planID: plan.id, agent: 'claude', sessionID: 'watch-session-1', repositoryPath: folder,
  });
  const transcript = join(folder, 'watch-session-1.jsonl');
  const header = `${JSON.stringify({ type: 'user', sessionId: 'watch-session-1', timestamp: new Date().toISOString() })}\n`;
  writeFileSync(transcript, header);

  const capitalised = await client.callTool({
    name: 'watch_session', arguments: { runID: run.id, sourcePath: transcript, format: 'Claude' },
  });
  assert.equal(capitalised.isError, true);
  assert.equal(capitalised.content[0].text, 'Invalid params');

  const { value: watch } = await call('watch_session', { runID: run.id, sourcePath: transcript, format: 'claude' });
  assert.equal(watch.runID, run.id);
  assert.equal(watch.sessionID, 'watch-session-1');
  assert.equal(watch.offset, Buffer.byteLength(header));
  assert.equal(watch.status, 'Watching \u2014 waiting for new session output');
  assert.ok(existsSync(join(folder, 'store-v3.watchers.json')), 'the state file lies beside the store');

  const { value: status, result } = await call('watch_status', {});
  assert.deepEqual(result.structuredContent, status);
  assert.deepEqual(status, { watches: [watch] });

  const { value: unlinked } = await call('unwatch_session', { runID: run.id });
  assert.deepEqual(unlinked, { ok: true });
  assert.deepEqual((await call('watch_status', {})).value, { watches: [] });
});
