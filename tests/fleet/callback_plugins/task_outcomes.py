# Writes each task's outcome per host as one JSON object to the file QOR_TASK_OUTCOMES names, so
# that scripts/test-fleet.sh reads what a playbook did without a stdout callback from a collection:
# ansible-core alone ships only the screen callbacks.
#   {"Import the reference settings": {"localhost": {"status": "ok", "changed": true}}, ...}
# A failed task's entry also has its "msg".
import json
import os

from ansible.plugins.callback import CallbackBase

DOCUMENTATION = """
    name: task_outcomes
    type: notification
    short_description: each task's status and changed flag per host, as JSON in a file
    description: Writes the file named by the QOR_TASK_OUTCOMES environment variable at the end.
"""


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = "notification"
    CALLBACK_NAME = "task_outcomes"
    CALLBACK_NEEDS_ENABLED = True

    def __init__(self):
        super().__init__()
        self.outcomes = {}

    def _record(self, result, status):
        host = result._host.get_name()
        # A role's task by its own name, without the role's in front.
        outcome = {"status": status, "changed": bool(result._result.get("changed", False))}
        if status == "failed":
            outcome["msg"] = result._result.get("msg", "")
        self.outcomes.setdefault(result._task.name or result._task.get_name(), {})[host] = outcome

    def v2_runner_on_ok(self, result):
        self._record(result, "ok")

    def v2_runner_on_failed(self, result, ignore_errors=False):
        self._record(result, "failed")

    def v2_runner_on_skipped(self, result):
        self._record(result, "skipped")

    def v2_runner_on_unreachable(self, result):
        self._record(result, "unreachable")

    def v2_playbook_on_stats(self, stats):
        path = os.environ["QOR_TASK_OUTCOMES"]
        with open(path, "w", encoding="utf-8") as out:
            json.dump(self.outcomes, out, ensure_ascii=False, indent=1)
