#!/usr/bin/env node
// A scripted stand-in for the Copilot language server, for what the real one cannot show offline.
// It frames messages like the real server, refuses requests before the handshake and the editor
// information like current servers do, and reads its script from fake-config.json in its working
// folder, again before each message it handles (a test may change it while the server runs):
//   junk: text printed before the first message
//   completions: the items getCompletionsCycling answers
//   crashOn / silentOn: a method that makes the server exit at once / never answer
//   verificationUri: what signInInitiate answers
//   signInConfirm: what signInConfirm answers (else, like the real one, "No pending sign in")
//   onInitialized: messages sent to the client right after "initialized"
//   errors: {method: {code, message}}, the error a request of that method answers
//   rawAfterInitialized: bytes written as they are after those messages
//   slowInitialize: milliseconds the answer to "initialize" takes
//   silentInitializeFor: a text; a server whose root URI holds it never answers "initialize"
//   stubborn: ignores "exit", the end of its input and SIGTERM (only SIGKILL ends it)
//   flood: {method, count}: after "initialized", `count` notifications of `method`, written as fast
//     as the client reads them; "flood-written" appears in the working folder once all are written
//   generate: {items, lineBytes, lines, uuid}: getCompletionsCycling answers made here rather than
//     listed: `items` suggestions "let vN = N" (default 1), the first one's text instead one line of
//     `lineBytes` bytes or `lines` lines (numbered, indented by four spaces); written in one piece
//   rawCompletions: the answer's "completions" value as bytes (each character of the text one byte,
//     so "\u00ff" is the byte FF): an answer that is not well-formed UTF-8
//   sync: the "textDocumentSync" change kind it announces (default 2, edits; 1 is the whole text)
//   exitAtStart: {status, stderr}: writes `stderr` (with "%NODE%" standing for this Node's version)
//     to its error output and exits with `status` before reading anything, as a server does on a
//     Node older than it needs
// The custom request "fake/received" answers every message received so far; "fake/documents" the
// documents as the server holds them after the changes it was sent ({uri: {text, version}}) and
// every change whose version was not above the one before ("versionErrors"). Every server also
// appends its pid to launched.txt and each message it receives, as one JSON line, to
// received.jsonl in its working folder, so a test sees what all of its servers got.
'use strict';
const fs = require('fs');

function loadConfig() {
    try {
        return JSON.parse(fs.readFileSync('fake-config.json', 'utf8'));
    } catch (e) {
        return {}; // No script: plain answers.
    }
}
let config = loadConfig();
fs.appendFileSync('launched.txt', process.pid + '\n');
if (config.exitAtStart) {
    process.stderr.write((config.exitAtStart.stderr || '').replace('%NODE%', process.versions.node));
    process.exit(config.exitAtStart.status);
}
if (config.stubborn) process.on('SIGTERM', () => {});

const received = [];
const documents = {};
const versionErrors = [];
let initialized = false;
let editorInfo = false;

function send(message) {
    const body = Buffer.from(JSON.stringify(Object.assign({ jsonrpc: '2.0' }, message)), 'utf8');
    process.stdout.write('Content-Length: ' + body.length + '\r\n\r\n');
    process.stdout.write(body);
}

function sendRaw(id, completions) {
    const body = Buffer.concat([
        Buffer.from('{"jsonrpc":"2.0","id":' + JSON.stringify(id) + ',"result":{"completions":'),
        Buffer.from(completions, 'latin1'),
        Buffer.from('}}'),
    ]);
    process.stdout.write(Buffer.concat([Buffer.from('Content-Length: ' + body.length + '\r\n\r\n'), body]));
}

// A suggestion record as the server sends it; `text` is JSON already.
function item(textJSON, n, uuid) {
    return '{"displayText":' + textJSON + ',"docVersion":0,"position":{"line":0,"character":0},' +
        '"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":0}},' +
        '"text":' + textJSON + ',"uuid":"' + (uuid || 'g') + n + '"}';
}

function sendGenerated(id, spec) {
    const parts = [];
    const count = spec.items || 1;
    for (let n = 0; n < count; ++n) {
        let text = 'let v' + n + ' = ' + n;
        if (n === 0 && spec.lineBytes) text = 'let s = "' + 'x'.repeat(Math.max(0, spec.lineBytes - 10)) + '"';
        if (n === 0 && spec.lines) {
            const lines = new Array(spec.lines);
            for (let i = 0; i < spec.lines; ++i) lines[i] = '    let l' + i + ' = ' + i;
            text = lines.join('\n');
        }
        parts.push(item(JSON.stringify(text), n, spec.uuid));
    }
    const body = Buffer.from('{"jsonrpc":"2.0","id":' + JSON.stringify(id) + ',"result":{"completions":[' +
        parts.join(',') + ']}}', 'utf8');
    fs.writeFileSync('answer-bytes', String(body.length));
    process.stdout.write(Buffer.concat([Buffer.from('Content-Length: ' + body.length + '\r\n\r\n'), body]));
}

function answer(request) {
    const result = (value) => send({ id: request.id, result: value });
    const error = (code, message) => send({ id: request.id, error: { code, message } });
    switch (request.method) {
        case 'initialize': {
            const sync = config.sync === undefined ? 2 : config.sync;
            const answerIt = () => result({ capabilities: { textDocumentSync: { openClose: true, change: sync } } });
            if (config.silentInitializeFor && String((request.params || {}).rootUri || '').includes(config.silentInitializeFor))
                return;
            if (config.slowInitialize) return void setTimeout(answerIt, config.slowInitialize);
            return answerIt();
        }
        case 'fake/received':
            return result(received);
        case 'fake/documents':
            return result({ documents, versionErrors });
    }
    if (!initialized || (!editorInfo && request.method !== 'setEditorInfo'))
        return error(-32002, 'Server not initialized');
    const scripted = (config.errors || {})[request.method];
    if (scripted) return error(scripted.code, scripted.message);
    switch (request.method) {
        case 'setEditorInfo':
            editorInfo = true;
            return result('OK');
        case 'getVersion':
            return result({ version: '0.0.1-fake', buildType: 'dev', runtimeVersion: 'node/' + process.versions.node });
        case 'checkStatus':
        case 'signOut':
            return result({ status: 'NotSignedIn' });
        case 'signInConfirm':
            if (config.signInConfirm) return result(config.signInConfirm);
            return error(-32600, 'No pending sign in');
        case 'signInInitiate':
            return result({
                status: 'PromptUserDeviceFlow', userCode: 'FAKE-CODE', expiresIn: 900, interval: 5,
                verificationUri: config.verificationUri || 'https://github.com/login/device',
            });
        case 'getCompletionsCycling':
            if (config.rawCompletions !== undefined) return sendRaw(request.id, config.rawCompletions);
            if (config.generate) return sendGenerated(request.id, config.generate);
            return result({ completions: config.completions || [] });
        case 'notifyAccepted':
        case 'notifyRejected':
            return result('OK');
    }
    return error(-32601, 'Unhandled method ' + request.method);
}

// A position's offset as the protocol's text documents find it: lines end at "\r\n", "\r" or "\n",
// a character past the line's end stops at it, and a place inside a line end moves before it.
function offsetAt(text, position) {
    const starts = [0];
    for (let i = 0; i < text.length; ++i) {
        const c = text[i];
        if (c === '\r' || c === '\n') {
            if (c === '\r' && text[i + 1] === '\n') ++i;
            starts.push(i + 1);
        }
    }
    if (position.line >= starts.length) return text.length;
    if (position.line < 0) return 0;
    const start = starts[position.line];
    if (position.character <= 0) return start;
    const next = position.line + 1 < starts.length ? starts[position.line + 1] : text.length;
    let offset = Math.min(start + position.character, next);
    while (offset > start && (text[offset - 1] === '\r' || text[offset - 1] === '\n')) --offset;
    return offset;
}

function follow(message) {
    const params = message.params || {};
    const doc = params.textDocument || {};
    if (message.method === 'textDocument/didOpen') {
        documents[doc.uri] = { text: doc.text, version: doc.version };
    } else if (message.method === 'textDocument/didChange' && documents[doc.uri]) {
        const held = documents[doc.uri];
        if (!(doc.version > held.version)) versionErrors.push({ uri: doc.uri, was: held.version, got: doc.version });
        for (const change of params.contentChanges || []) {
            if (!change.range) {
                held.text = change.text;
                continue;
            }
            const start = offsetAt(held.text, change.range.start);
            const end = offsetAt(held.text, change.range.end);
            held.text = held.text.slice(0, start) + change.text + held.text.slice(Math.max(start, end));
        }
        held.version = doc.version;
    }
}

function flood(spec) {
    const body = Buffer.from(JSON.stringify({ jsonrpc: '2.0', method: spec.method, params: {} }), 'utf8');
    const one = Buffer.concat([Buffer.from('Content-Length: ' + body.length + '\r\n\r\n'), body]);
    const batch = Buffer.concat(Array(1000).fill(one));
    let left = spec.count;
    const pump = () => {
        while (left > 0) {
            const n = Math.min(1000, left);
            left -= n;
            const more = process.stdout.write(n === 1000 ? batch : Buffer.concat(Array(n).fill(one)));
            if (!more) return void process.stdout.once('drain', pump);
        }
        process.stdout.write('', () => fs.writeFileSync('flood-written', String(spec.count)));
    };
    pump();
}

function handle(message) {
    config = loadConfig();
    received.push(message);
    fs.appendFileSync('received.jsonl', JSON.stringify(message) + '\n');
    follow(message);
    if (message.method === undefined) return; // an answer to one of our requests
    if (message.method === config.crashOn) process.exit(3);
    if (message.method === 'exit' && !config.stubborn) process.exit(0);
    if (message.method === config.silentOn) return;
    if (message.method === 'initialized') {
        initialized = true;
        for (const m of config.onInitialized || []) send(m);
        if (config.rawAfterInitialized) process.stdout.write(config.rawAfterInitialized);
        if (config.flood) flood(config.flood);
        return;
    }
    if (message.id !== undefined) answer(message);
}

if (config.junk) process.stdout.write(config.junk);

let buffer = Buffer.alloc(0);
process.stdin.on('data', (chunk) => {
    buffer = Buffer.concat([buffer, chunk]);
    for (;;) {
        const end = buffer.indexOf('\r\n\r\n');
        if (end < 0) return;
        const match = /Content-Length: *(\d+)/i.exec(buffer.slice(0, end).toString('ascii'));
        const length = match ? parseInt(match[1], 10) : 0;
        if (buffer.length < end + 4 + length) return;
        const body = buffer.slice(end + 4, end + 4 + length).toString('utf8');
        buffer = buffer.slice(end + 4 + length);
        handle(JSON.parse(body));
    }
});
process.stdin.on('end', () => {
    if (!config.stubborn) process.exit(0);
    setInterval(() => {}, 1000); // keeps running without its input
});
