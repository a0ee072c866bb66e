import { errorText } from "../../api/errors";
import { ErrorBox } from "../../widgets/ErrorBox";
import { isEngineUnreachable } from "./engineApi";
import { EngineUnreachableBox } from "./EngineWidgets";

/** A failed engine step as a card keeps it: its text, and whether the engine was down. */
export interface EngineError {
  readonly text: string;
  readonly unreachable: boolean;
}

export function engineErrorOf(error: unknown): EngineError {
  return { text: errorText(error), unreachable: isEngineUnreachable(error) };
}

export interface EngineErrorBoxProps {
  readonly error: EngineError;
  /** Put before the error's text, such as "导入失败：". */
  readonly prefix: string;
  readonly onRetry: () => void;
}

/** The engine-unreachable box when the engine was down, else the error with its retry. */
export function EngineErrorBox({ error, prefix, onRetry }: EngineErrorBoxProps) {
  return error.unreachable ? <EngineUnreachableBox onRetry={onRetry} /> : <ErrorBox text={`${prefix}${error.text}`} onRetry={onRetry} />;
}
