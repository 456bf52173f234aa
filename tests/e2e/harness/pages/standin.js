// Shared by every stand-in page: reports what the page sees to its own server's /__report.
// Include it as <script src="/__standin.js" data-page="NAME"></script> in the head. Events:
// load (with the rects of elements with an id), painted, hashchange, visibilitychange, focus,
// blur, error, call (the answer of an invoke), and whatever the page reports itself. Optional
// data-onload-calls='[["command", {args}], ...]' invokes those commands in order after load.
(function () {
  "use strict";
  // The client's page-side invoke function: the one place its name is written.
  const INVOKE = "__shell_invoke";

  const script = document.currentScript;
  const page = (script && script.dataset.page) || location.pathname;

  function errorText(e) {
    if (e instanceof Error) return e.name + ": " + e.message;
    if (typeof e === "string") return e;
    try {
      return JSON.stringify(e);
    } catch (_) {
      return String(e);
    }
  }

  // Reports travel as separate requests and may arrive out of order: seq gives the page's order.
  let seq = 0;
  function report(event, detail) {
    const head = { page: page, event: event, href: location.href, seq: ++seq };
    const body = Object.assign({}, head, detail || {});
    let text;
    try {
      text = JSON.stringify(body);
    } catch (e) {
      text = JSON.stringify(Object.assign(head, { error: errorText(e) }));
    }
    return fetch("/__report", {
      method: "POST",
      body: text,
      headers: { "Content-Type": "text/plain" },
      keepalive: true,
    }).catch(function () {});
  }

  // Never rejects: the answer is reported and handed back as {ok, value} or {ok, error}.
  function call(cmd, args) {
    const invoke = window[INVOKE];
    let answer;
    if (typeof invoke !== "function") {
      answer = Promise.reject(new Error("no " + INVOKE + " in this page"));
    } else {
      try {
        answer = Promise.resolve(invoke(cmd, args === undefined ? {} : args));
      } catch (e) {
        answer = Promise.reject(e);
      }
    }
    return answer.then(
      function (value) {
        const result = { ok: true, value: value === undefined ? null : value };
        report("call", Object.assign({ cmd: cmd, args: args }, result));
        return result;
      },
      function (e) {
        const result = { ok: false, error: errorText(e) };
        report("call", Object.assign({ cmd: cmd, args: args }, result));
        return result;
      }
    );
  }

  function rects() {
    const out = {};
    document.querySelectorAll("[id]").forEach(function (el) {
      const r = el.getBoundingClientRect();
      out[el.id] = { x: r.left, y: r.top, width: r.width, height: r.height };
    });
    return out;
  }

  function view() {
    return {
      title: document.title,
      visibility: document.visibilityState,
      focused: document.hasFocus(),
      innerWidth: window.innerWidth,
      innerHeight: window.innerHeight,
      devicePixelRatio: window.devicePixelRatio,
      language: navigator.language,
      invoke: typeof window[INVOKE] === "function",
    };
  }

  window.__zreport = report;
  window.__zcall = call;
  window.zandrelStandin = { report: report, call: call, rects: rects, page: page };

  window.addEventListener("error", function (e) {
    report("error", { message: String(e.message), source: String(e.filename || "") });
  });
  window.addEventListener("unhandledrejection", function (e) {
    report("error", { message: errorText(e.reason) });
  });
  window.addEventListener("hashchange", function () {
    report("hashchange", { hash: location.hash });
  });
  document.addEventListener("visibilitychange", function () {
    report("visibilitychange", { visibility: document.visibilityState });
  });
  window.addEventListener("focus", function () {
    report("focus");
  });
  window.addEventListener("blur", function () {
    report("blur");
  });
  window.addEventListener("load", function () {
    const loaded = report("load", Object.assign(view(), { elements: rects() }));
    // Two animation frames after load the first frame is on the screen: safe for screenshots.
    requestAnimationFrame(function () {
      requestAnimationFrame(function () {
        report("painted", view());
      });
    });
    const calls = script && script.dataset.onloadCalls;
    if (!calls) return;
    let list;
    try {
      list = JSON.parse(calls);
    } catch (e) {
      report("error", { message: "data-onload-calls is not JSON: " + errorText(e) });
      return;
    }
    // After the load report, so a test sees the page before its calls.
    list.reduce(function (done, entry) {
      return done.then(function () {
        return call(entry[0], entry[1]);
      });
    }, loaded);
  });
})();
