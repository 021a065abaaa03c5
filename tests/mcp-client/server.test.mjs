// The official MCP client drives marlowick-mcp through a whole run of work.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const server = process.env.MARLOWICK_MCP
  ?? fileURLToPath(new URL('../../build/src/marlowick-mcp', import.meta.url));

let folder;
let client;
// Every tool called, refusals included: the last test checks the whole catalogue.
const called = new Set();

// The fake GitHub CLI of tests/fakes/gh, first on the server's PATH: answers
// are files per call, and each call is recorded.
const fakeGh = {
  root: undefined,
  setUp(parent) {
    this.root = join(parent, 'fake-gh');
    mkdirSync(join(this.root, 'bin'), { recursive: true });
    mkdirSync(join(this.root, 'state', 'responses'), { recursive: true });
    copyFileSync(fileURLToPath(new URL('../fakes/gh', import.meta.url)), join(this.root, 'bin', 'gh'));
  },
  answer(number, stdout) {
    const answer = join(this.root, 'state', 'responses', String(number));
    mkdirSync(answer, { recursive: true });
    writeFileSync(join(answer, 'stdout'), stdout);
  },
  call(number) {
    const call = join(this.root, 'state', 'calls', String(number));
    const args = readFileSync(join(call, 'args'), 'utf8').split('\0');
    args.pop();
    return { args, stdinSource: readFileSync(join(call, 'stdin-source'), 'utf8').trim() };
  },
};

before(async () => {
  assert.ok(existsSync(server), `no server at ${server}; set MARLOWICK_MCP`);
  folder = mkdtempSync(join(tmpdir(), 'marlowick-mcp-client-'));
  fakeGh.setUp(folder);
  // The SDK hands the child only a few variables of its own; the store and
  // the search path must be passed.
  const transport = new StdioClientTransport({
    command: server,
    args: [],
    env: {
      MARLOWICK_STORE: join(folder, 'store-v3.json'),
      PATH: `${join(fakeGh.root, 'bin')}:${process.env.PATH}`,
      HOME: folder,
    },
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
  called.add(name);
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

// The refusal's text.
async function refused(name, args) {
  called.add(name);
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.isError, true, `${name} was accepted`);
  return result.content[0].text;
}

test('a refusal comes back as a tool error, not a protocol error', async () => {
  called.add('complete_task');
  called.add('get_plan');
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

test('GitHub: preview, connect, publish, disconnect, create an issue, through gh', async () => {
  const issue = 'https://github.com/acme/widgets/issues/7';
  const { value: plan } = await call('register_local_plan', {
    title: 'GitHub road', creationRequestKey: 'client-github-1',
    todos: [{ id: 'A', description: 'Build it' }],
  });
  const { value: preview } = await call('preview_github_sync', { planID: plan.id });
  assert.equal(preview.body, '### Marlowick progress\n\n- [ ] A \u2014 Build it (agent, pending)');
  assert.equal(preview.expectedPlanRevision, 0);

  assert.equal(await refused('publish_github_snapshot', { planID: plan.id, expectedPlanRevision: 0, publish: false }),
    'Invalid params');
  await call('connect_github', { planID: plan.id, issueURL: issue, expectedPlanRevision: 0 });
  fakeGh.answer(1, '[]');
  fakeGh.answer(2, JSON.stringify({ html_url: `${issue}#issuecomment-1` }));
  const { value: published } = await call('publish_github_snapshot',
    { planID: plan.id, expectedPlanRevision: 1, publish: true });
  assert.deepEqual(published, { url: `${issue}#issuecomment-1` });
  assert.deepEqual(fakeGh.call(1).args, ['api', '--hostname', 'github.com', 'repos/acme/widgets/issues/7/comments',
    '--paginate']);
  // gh never reads the server's own input, the JSON-RPC stream.
  assert.equal(fakeGh.call(1).stdinSource, '/dev/null');
  assert.equal(fakeGh.call(2).stdinSource, '/dev/null');

  await call('disconnect_github', { planID: plan.id, expectedPlanRevision: 1 });
  fakeGh.answer(3, '[]');
  fakeGh.answer(4, JSON.stringify({ html_url: 'https://github.com/acme/widgets/issues/8' }));
  const { value: created } = await call('create_connected_issue',
    { planID: plan.id, repository: 'acme/widgets', expectedPlanRevision: 2, publish: true });
  assert.deepEqual(created, { url: 'https://github.com/acme/widgets/issues/8' });
  const { value: connected } = await call('get_plan', { planID: plan.id });
  assert.equal(connected.github.issueURL, 'https://github.com/acme/widgets/issues/8');

  const { value: imported } = await call('register_plan', {
    repository: 'acme/widgets', issueNumber: 9, issueURL: 'https://github.com/acme/widgets/issues/9',
    title: 'Registered', todos: [{ id: 'R', description: 'Read it' }],
  });
  assert.equal(imported.github.issueNumber, 9);
  const { value: deleted } = await call('delete_plan', { planID: imported.id, confirmTitle: 'Registered' });
  assert.equal(deleted.planID, imported.id);
});

test('tracking, decisions, asks and archive', async () => {
  const { value: health } = await call('health', {});
  assert.equal(health.schemaVersion, 5);
  await call('set_tracking_settings', { askAtSessionStart: false });
  assert.equal((await call('get_tracking_settings', {})).value.askAtSessionStart, false);
  await call('set_session_tracking', { client: 'codex', sessionID: 's9', decision: 'declined' });
  assert.equal((await call('get_session_tracking', { client: 'codex', sessionID: 's9' })).value.session.decision,
    'declined');
  assert.match(await refused('verify_reporting',
    { challengeID: 'none', client: 'codex', sessionID: 's9', runID: 'none' }), /^Not found: /);

  const { value: plan } = await call('register_local_plan', {
    title: 'Decisions', creationRequestKey: 'client-decisions-1',
    todos: [{ id: 'A', description: 'Ask' }, { id: 'B', description: 'Next' },
      { id: 'H', description: 'Review', owner: 'human' }],
  });
  const { value: run } = await call('start_run', {
    planID: plan.id, agent: 'codex', sessionID: 's10', repositoryPath: '/tmp/decisions',
  });
  await call('report_activity', { runID: run.id, message: 'reading' });
  await call('update_task', {
    runID: run.id, todoID: 'A', status: 'blocked', expectedTodoRevision: 0,
    ask: { text: 'Which colour?', kind: 'decide', options: ['red', 'blue'] },
  });
  await call('resolve_ask', { planID: plan.id, todoID: 'A' });
  const revisions = async () => {
    const { value } = await call('get_plan', { planID: plan.id });
    return { plan: value.revision, ...Object.fromEntries(value.todos.map((t) => [t.id, t.revision])) };
  };
  await call('set_next_task', { runID: run.id, nextTodoID: 'B', expectedPlanRevision: (await revisions()).plan });
  await call('set_task_owner', { planID: plan.id, todoID: 'B', owner: 'human', expectedTodoRevision: (await revisions()).B });
  await call('record_human_decision', {
    planID: plan.id, todoID: 'H', accepted: true, statement: 'Looks right to me', expectedTodoRevision: (await revisions()).H,
  });
  await call('finish_run', { runID: run.id, status: 'paused', message: 'later' });
  assert.ok((await call('archive_plan', { planID: plan.id })).value.archivedAt);
  assert.equal((await call('unarchive_plan', { planID: plan.id })).value.archivedAt, undefined);
});

test('every tool of the catalogue was called', async () => {
  const { tools } = await client.listTools();
  const missing = tools.map((tool) => tool.name).filter((name) => !called.has(name));
  assert.deepEqual(missing, []);
});
