// Names of the backend events the page listens to besides the terminal ones.
export const AI_STREAM_EVENT = "ai:stream";
export const AI_ERROR_EVENT = "ai:error";
export const AI_AGENT_RUN_EVENT = "ai:agent-run";
export const DEPLOY_RUN_UPDATE_EVENT = "deploy:run:update";
export const DEPLOY_RUN_OUTPUT_EVENT = "deploy:run:output";
