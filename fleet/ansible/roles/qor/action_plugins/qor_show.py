# QorSerialCfg --show --json on a recorder, as one task that only reads: the command runs through
# the command module of the host's kind (ansible.builtin.command on Linux,
# ansible.windows.win_command on Windows), also in check mode, and the task returns the parsed
# object as `settings`. It never reports a change.
from __future__ import annotations

import json

from ansible.module_utils.common.text.converters import to_text
from ansible.plugins.action import ActionBase


class ActionModule(ActionBase):
    TRANSFERS_FILES = False
    _supports_check_mode = True
    _VALID_ARGS = frozenset(("cfg",))

    def run(self, tmp=None, task_vars=None):
        result = super().run(tmp, task_vars)
        del tmp
        _, args = self.validate_argument_spec(argument_spec={"cfg": {"type": "str", "required": True}})
        facts = task_vars.get("ansible_facts") or {}
        # Ansible's own word on the shell: PowerShell, or cmd (Windows' OpenSSH server's default).
        windows = facts.get("os_family") == "Windows" or bool(getattr(self._connection._shell, "_IS_WINDOWS", False))
        module = "ansible.windows.win_command" if windows else "ansible.legacy.command"
        checking = self._task.check_mode
        self._task.check_mode = False  # it only reads; the command module would skip itself
        try:
            ran = self._execute_module(module_name=module, module_args={"argv": [args["cfg"], "--show", "--json"]},
                                       task_vars=task_vars)
        finally:
            self._task.check_mode = checking
            self._remove_tmp_path(self._connection._shell.tmpdir)
        result.update(ran)
        result["changed"] = False
        if ran.get("rc") != 0 or ran.get("failed"):
            result["failed"] = True
            result["msg"] = to_text(ran.get("stderr", "")).replace("\r", "").strip() or ran.get("msg") or \
                "QorSerialCfg --show --json failed"
            return result
        try:
            result["settings"] = json.loads(to_text(ran.get("stdout", "")))
        except ValueError as error:
            result["failed"] = True
            result["msg"] = f"QorSerialCfg --show --json gave no JSON object: {error}"
        return result
