import { useState, type ChangeEvent } from "react";
import { ResearchApi } from "../../api/research";
import { isClosedStatus, patchCard, type Card } from "../../projects/model";
import { useTwoClickConfirm } from "../../widgets/useTwoClickConfirm";
import type { CardProps } from "../types";
import { credentialKindFor, sha256Hex } from "./credentials";
import type { AuthorizationData } from "./data";
import { checkEvidenceFile, readUploadAnswer, uploadErrorText } from "./evidence";
import { answerObject } from "./state";
import {
  acceptSubmission,
  attestationBody,
  canReuse,
  checkAttestation,
  submissionFailure,
  switchToPending,
  type CheckErrors,
  type CheckKey,
} from "./submit";
import { todayIso } from "./time";

export const TICK_COUNT = 5;

/** Stored fields the form edits. */
export type EditableField = "credential_kind" | "holder_name" | "institution" | "credential_valid_until" | "dua_version";

/**
 * The attestation form's own state and actions. The typed credential number
 * lives only here, while the form is shown: it is hashed on submission and
 * cleared at once, and never reaches the card, the storage or a request.
 */
export function useAttestationForm({ project, card, update, toast }: Pick<CardProps, "project" | "update" | "toast"> & { card: Card }, data: AuthorizationData) {
  const [credentialNumber, setCredentialNumber] = useState("");
  const [reuse, setReuse] = useState(() => canReuse(data));
  const [ticks, setTicks] = useState<readonly boolean[]>(() => Array<boolean>(TICK_COUNT).fill(false));
  const [uploading, setUploading] = useState(false);
  const [submitting, setSubmitting] = useState(false);
  const [fileProblem, setFileProblem] = useState<string | null>(null);
  const [errors, setErrors] = useState<CheckErrors>({});
  const [arm, armedKey] = useTwoClickConfirm();
  const busy = uploading || submitting;
  const locked = isClosedStatus(card.status) || busy;
  const requiredKind = credentialKindFor(data.database_id);
  const reusing = reuse && canReuse(data);

  const clearError = (...keys: CheckKey[]) =>
    setErrors((current) => Object.fromEntries(Object.entries(current).filter(([key]) => !keys.includes(key as CheckKey))));

  const edit = (field: EditableField, value: string) => {
    update(patchCard(card.id, { data: { [field]: value } }));
    clearError(field as CheckKey);
  };

  const chooseFile = async (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    // Reset, so that choosing the same file again is noticed.
    event.target.value = "";
    if (file === undefined) return;
    setFileProblem(null);
    const refused = checkEvidenceFile(file);
    if (refused !== null) return setFileProblem(refused);
    setUploading(true);
    try {
      const uploaded = readUploadAnswer(answerObject(await ResearchApi.uploadEvidence(file)));
      update(patchCard(card.id, { data: { ...uploaded, evidence_file_name: file.name, evidence_file_type: file.type, error: null } }));
      clearError("evidence");
      toast("ok", `证据已上传：${file.name}（本地不留副本）`);
    } catch (error) {
      setFileProblem(uploadErrorText(error));
    } finally {
      setUploading(false);
    }
  };

  const submit = async () => {
    const found = checkAttestation(data, { credentialNumber, reuse: reusing, allTicked: ticks.every(Boolean) }, requiredKind, todayIso());
    setErrors(found);
    if (Object.keys(found).length > 0) return toast("err", "表单未通过本地预检");
    if (!arm("submit")) return;
    setSubmitting(true);
    update(patchCard(card.id, { data: { error: null } }));
    const typed = credentialNumber.trim();
    setCredentialNumber("");
    let reference: string | null = null;
    try {
      reference = typed === "" ? data.credential_sha256 : await sha256Hex(typed);
      const body = attestationBody(data, reference ?? "", project.name);
      // A page that is not JSON is a failure, never an accepted submission.
      const answer = answerObject(await ResearchApi.createAuthorization(body));
      update(acceptSubmission(card.id, answer, reference ?? ""));
      toast("ok", "授权自证已提交，进入审核队列");
    } catch (error) {
      const failure = submissionFailure(error);
      if (failure.kind === "pending") {
        update(switchToPending(card.id, reference));
        toast("info", failure.text);
      } else {
        update(patchCard(card.id, { data: { error: failure.text, ...failure.data } }));
        toast("err", failure.text);
      }
    } finally {
      setSubmitting(false);
    }
  };

  return {
    credentialNumber,
    setCredentialNumber: (value: string) => {
      setCredentialNumber(value);
      clearError("credential_id");
    },
    reusing,
    leaveReuse: () => setReuse(false),
    ticks,
    toggleTick: (index: number) => {
      setTicks((current) => current.map((ticked, i) => (i === index ? !ticked : ticked)));
      clearError("commit");
    },
    uploading,
    submitting,
    locked,
    fileProblem,
    errors,
    armed: armedKey === "submit",
    requiredKind,
    edit,
    chooseFile,
    submit,
  };
}

export type AttestationControls = ReturnType<typeof useAttestationForm>;
