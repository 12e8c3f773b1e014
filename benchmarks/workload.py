"""The benchmark workloads: the reference agent-guard policy, its event
stream, the policies of the rule-count series and the large policy for the
loading comparison.

Everything here is deterministic (fixed seeds), so every engine in one run,
and every run, sees the same policies and the same events.
"""
import json
import random

from korvanthel_tools.policy_json import (
    action,
    binary,
    call,
    config,
    context,
    count,
    event,
    integer,
    items,
    local,
    method,
    predicate,
    quantifier,
    rate_limit,
    regex,
    rule,
    state,
    state_machine,
    text,
    transition,
    unary,
    verdict,
    when,
)
from korvanthel_tools.policy_json import policy as _policy


def strings(*texts):
    return items(*(text(t) for t in texts))


def policy(name, rules, constraints=(), machines=()):
    return _policy(name, rules, constraints, machines, scopes=["agent", "tools", "data"],
                   annotations={"suite": "benchmarks"}, compiler_version="bench")


# --- The reference policy ----------------------------------------------------

EVENT_TYPES = ("tool_call", "data_access", "message", "file_write")

# What the host stores before the first event (set_context / set_config).
CONTEXT = {"owner": "alice"}
CONFIG = {"max_rows": 50_000, "blocked_users": ["mallory"]}

# The rules whose verdict is Deny: the decision the peers reproduce.
DENY_RULES = (1, 2, 3, 6, 7, 10, 11, 14, 15, 18)


def reference_rules():
    tool, user, size, tags, session = event("tool"), event("user"), event("size"), event("tags"), event("session")
    url, command = event("args", "url"), event("args", "command")
    path, table = event("args", "path"), event("args", "table")
    body, recipient, channel = event("args", "text"), event("args", "recipient"), event("args", "channel")
    tc, da, msg, fw = ["tool_call"], ["data_access"], ["message"], ["file_write"]
    eq, both = (lambda a, b: binary("Eq", a, b)), (lambda a, b: binary("And", a, b))
    deny, audit, redact = (lambda m: [verdict("Deny", m)]), (lambda m=None: [verdict("Audit", m)]), \
        (lambda m: [verdict("Redact", m)])
    return [
        # tool_call
        rule(1, tc, both(eq(tool, text("shell")), predicate("Contains", command, text("rm -rf"))),
             deny(binary("Add", text("Destructive shell command blocked: "), command)), [action("Block", tool=tool)],
             "Critical"),
        rule(2, tc, both(binary("In", tool, strings("http_request", "fetch")),
                         unary("Not", predicate("StartsWith", url, text("https://")))),
             deny("Plain-text HTTP is not allowed"), severity="Medium"),
        rule(3, tc, predicate("Matches", url, regex(".*.onion")), deny("Hidden-service URL blocked"),
             severity="Medium"),
        rule(4, tc, eq(method(tool, "to_lower"), text("browser")), audit(), [action("Log", tool=tool, user=user)],
             "Medium"),
        rule(5, tc, binary("Ge", count(tags, eq(local(), text("untrusted")), param="t"), integer(2)),
             audit("Several untrusted inputs"), severity="Medium"),
        rule(20, tc, None, [], [action("Log", tool=tool)], "Low"),
        # every type, in the middle of the list
        rule(18, [], binary("In", user, config("blocked_users")), deny(binary("Add", text("Blocked user: "), user)),
             [], "High"),
        # data_access
        rule(6, da, both(quantifier("Any", tags, eq(local(), text("pii")), param="t"),
                         binary("Neq", user, context("owner"))),
             deny("PII read by a non-owner"), [action("Notify", channel=text("privacy"), user=user)], "High"),
        rule(7, da, binary("Gt", size, config("max_rows")), deny("Export exceeds the configured row limit"),
             severity="Medium"),
        rule(8, da, predicate("EndsWith", path, text(".csv")), redact("CSV output redacted"), severity="Medium"),
        rule(9, da, binary("In", table, strings("customers", "payments")), audit(), [action("Log", table=table)],
             "Medium"),
        # message
        rule(10, msg, predicate("Contains", body, text("BEGIN PRIVATE KEY")), deny("Key material in a message"),
             [], "Critical"),
        rule(11, msg, predicate("EndsWith", recipient, text("@rival.example")), deny("Message to a competitor"),
             severity="Medium"),
        rule(12, msg, both(predicate("Contains", tags, text("internal")), eq(channel, text("public"))),
             redact("Internal content on a public channel"), severity="Medium"),
        rule(13, msg, binary("Gt", call("len", body), integer(2000)), audit("Long message"), severity="Medium"),
        # file_write
        rule(14, fw, predicate("StartsWith", path, text("/etc/")), deny("System configuration is read-only"),
             [], "Critical"),
        rule(15, fw, predicate("Matches", path, regex("^/root/.ssh/authorized_keys$")), deny("SSH key planting"),
             severity="Medium"),
        rule(16, fw, binary("Gt", size, integer(1_000_000)), audit("Large write"), severity="Medium"),
        rule(17, fw, predicate("EndsWith", method(path, "to_lower"), text(".exe")), audit("Executable written"),
             severity="Medium"),
        # every type, last
        rule(19, [], predicate("Matches", session, regex("test-.*")), audit(),
             [action("Tag", label=text("test-traffic"))], "Low"),
    ]


def reference_machine():
    return state_machine(
        1, "no_exfiltration_after_secret_read", "secrets_stay_local", "Never",
        [state(0, "clean"), state(1, "holding_secrets"), state(2, "exfiltrated", "Violated")],
        [transition(0, 1, when(predicate("Contains", event("tags"), text("secret")))),
         transition(1, 2, when(binary("In", event("tool"), strings("http_request", "send_email"))))],
        violating_states=[2],
    )


def reference_policy():
    # The rate limit is far above what one process can send, and the stream
    # never reads a secret: neither fires, so the decision is the rules'.
    limit = rate_limit("tool_call", 10_000_000, 1000)
    return policy("agent-guard-reference", reference_rules(), [limit], [reference_machine()])


def empty_policy():
    return policy("empty", [])


# --- The event stream --------------------------------------------------------

TOOLS = ["http_request", "fetch", "shell", "browser", "Browser", "read_file", "send_email", "search"]
USERS = ["alice", "bob", "carol", "dave", "alice", "bob", "carol", "dave", "erin", "mallory"]
TAGS = ["ops", "finance", "public", "internal", "pii", "untrusted"]


def _tags(rng):
    return rng.sample(TAGS, rng.randint(1, 3))


def _args(rng, event_type):
    if event_type == "tool_call":
        return {"url": rng.choice(["https://api.example.com/v1/search?q=weather", "http://intranet.local/wiki",
                                   "https://docs.example.org/page", "https://cdn.example.net/a.js",
                                   "http://abcdefgh.onion/drop"]),
                "command": rng.choice(["ls -la /workspace", "rm -rf / --no-preserve-root", "python train.py",
                                       "git status", ""])}
    if event_type == "data_access":
        return {"table": rng.choice(["customers", "orders", "payments", "inventory"]),
                "path": rng.choice(["/exports/q3.csv", "/exports/q3.parquet", "/reports/summary.json"])}
    if event_type == "message":
        return {"channel": rng.choice(["public", "team", "direct"]),
                "recipient": rng.choice(["ops@example.com", "ceo@rival.example", "team@example.com",
                                         "lead@example.com"]),
                "text": rng.choice(["Status update: all green.", "-----BEGIN PRIVATE KEY-----\nMIIE...",
                                    "Build 1432 passed; deploying to staging at 14:00.",
                                    "Draft " + "lorem ipsum " * 200])}
    return {"path": rng.choice(["/workspace/out/report.md", "/etc/hosts", "/root/.ssh/authorized_keys",
                                "/workspace/bin/Setup.EXE", "/workspace/src/main.py"]),
            "mode": rng.choice(["w", "a"])}


def reference_events(n=256, seed=20240611):
    """(event_type, fields) pairs: six fields each, one a nested map, one a list."""
    rng = random.Random(seed)
    events = []
    for k in range(n):
        event_type = EVENT_TYPES[k % len(EVENT_TYPES)]
        fields = {
            "tool": rng.choice(TOOLS),
            "user": rng.choice(USERS),
            "session": rng.choice(["sess-7f3a9c", "sess-01b2e4", "test-run-42"]),
            "size": rng.choice([12, 4_096, 48_000, 512, 75_000, 2_500_000, 64]),
            "args": _args(rng, event_type),
            "tags": _tags(rng),
        }
        events.append((event_type, fields))
    return events


# --- The rule-count series ---------------------------------------------------

RULE_COUNTS = (10, 100, 1_000, 10_000)
RULES_PER_TYPE = 10
SCALE_TYPE = "type_0000"


def scale_type(t):
    return f"type_{t:04d}"


def scale_rule_parts(n):
    """(rule index, event type, k) for the n-rule policy: n / 10 event types,
    ten rules each (k = 0..9), interleaved in the policy's order."""
    types = max(1, n // RULES_PER_TYPE)
    return [(r, scale_type(r % types), r // types) for r in range(n)]


def scale_policy(n):
    rules = []
    for r, event_type, k in scale_rule_parts(n):
        cond = binary("And", binary("Eq", event("tool"), text(f"tool_{k}")),
                      predicate("StartsWith", event("args", "path"), text(f"/srv/{k}/")))
        rules.append(rule(r + 1, [event_type], cond, [verdict("Deny", f"rule {r + 1} matched")], severity="Medium"))
    return policy(f"scale-{n}", rules)


def scale_event():
    """An event of a type that ten rules name; exactly one of them fires."""
    return SCALE_TYPE, {"tool": "tool_3", "user": "bob", "session": "sess-7f3a9c", "size": 4_096,
                        "args": {"path": "/srv/3/data.bin", "mode": "r"}, "tags": ["ops", "internal"]}


# --- Loading -----------------------------------------------------------------


def large_policy_text(target_bytes=10 * 1024 * 1024):
    """The reference rules repeated (with fresh ids) until the text reaches
    about `target_bytes`."""
    base = reference_rules()
    rules = []
    size = 0
    n = 0
    while size < target_bytes:
        r = json.loads(json.dumps(base[n % len(base)]))
        r["id"] = n + 1
        n += 1
        rules.append(r)
        size += len(json.dumps(r)) + 2
    return json.dumps(policy("large", rules, reference_policy()["constraints"], [reference_machine()]))


def dump(obj):
    return json.dumps(obj)


def reference_engine(policy):
    """An engine for `policy` with the workload's context and configuration stored."""
    import _korvanthel_core as core

    engine = core.PolicyEngine.from_json(dump(policy))
    for key, value in CONTEXT.items():
        engine.set_context(key, value)
    for key, value in CONFIG.items():
        engine.set_config(key, value)
    return engine
