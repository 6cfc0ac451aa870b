# QorSerialCfg --import on a recorder, as one task: the command runs there (ansible.builtin.command
# on Linux, ansible.windows.win_command on Windows), with --dry-run when asked; the task is
# "changed" unless the program said "без изменений", and fails with the program's own words when
# it refused. With --diff, the changes are shown as the program lists them: a line per table, port
# or value ("COM1: не подключён → камера 1, ...").
from __future__ import annotations

from ansible.plugins.action import ActionBase

UNCHANGED = "без изменений"


class ActionModule(ActionBase):
    TRANSFERS_FILES = False
    _VALID_ARGS = frozenset(("cfg", "file", "force", "dry_run"))

    def run(self, tmp=None, task_vars=None):
        result = super().run(tmp, task_vars)
        del tmp
        _, args = self.validate_argument_spec(
            argument_spec={
                "cfg": {"type": "str", "required": True},
                "file": {"type": "str", "required": True},
                "force": {"type": "bool", "default": False},
                "dry_run": {"type": "bool", "default": False},
            }
        )
        argv = [args["cfg"], "--import", args["file"]]
        if args["force"]:
            argv.append("--force")
        if args["dry_run"]:
            argv.append("--dry-run")
        windows = getattr(self._connection._shell, "SHELL_FAMILY", "") == "powershell"
        module = "ansible.windows.win_command" if windows else "ansible.legacy.command"
        ran = self._execute_module(module_name=module, module_args={"argv": argv}, task_vars=task_vars)
        self._remove_tmp_path(self._connection._shell.tmpdir)
        result.update(ran)
        stdout = ran.get("stdout", "")
        if ran.get("rc") != 0 or ran.get("failed"):
            result["failed"] = True
            result["changed"] = False
            result["msg"] = ran.get("stderr", "").strip() or ran.get("msg", "QorSerialCfg --import failed")
            return result
        result["changed"] = stdout.strip() != UNCHANGED
        if result["changed"]:
            result["diff"] = {"prepared": stdout.rstrip("\n") + "\n"}
        return result
